#!/usr/bin/env bash
# Makes the certificates the TLS tests and the benchmark use, with the
# openssl command, into the folder given (RSA-2048 keys, PEM files):
#   ca.pem                 a private CA
#   collector.{pem,key}    signed by it for localhost, 127.0.0.1 and ::1
#   other-name.{pem,key}   signed by it for other.invalid only
#   expired.{pem,key}      signed by it for localhost, no longer valid
#   untrusted.{pem,key}    for localhost, signed by a CA nobody trusts
#   self-signed.{pem,key}  for localhost, its own issuer (to pin)
#   self-signed-2.{pem,key} another such, with a key of its own
#   client.{pem,key}       signed by the CA, for a client
#   client.pfx             the same as PKCS#12, password "pellucart", for
#                          the Windows program
#   client.rsa.key         the client's key as PKCS#1, for a Windows store
#   impostor-ca.pem        a CA with the CA's name and another key
#   intermediate.pem       a CA signed by the CA
#   chained.{pem,key}      signed by the intermediate for localhost, 127.0.0.1
#                          and ::1; chained.pem holds the intermediate too
#   code-signing.{pem,key} signed by the CA for signing code
#   code-signing.pfx       the same as PKCS#12, its password the first line
#                          of code-signing.password (readable by its owner
#                          alone)
set -euo pipefail
dir=$1
cd "$dir"

key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key" 2>/dev/null; }

# Whether an RSA-2048 key has a private exponent or CRT value a byte shorter
# than usual (a leading zero): Wine 8 cannot sign with such a key imported
# from PKCS#12, about one key in twenty.
has_short_component() {
    openssl rsa -in "$1" -noout -text 2>/dev/null | awk '
        /^[a-zA-Z0-9]+:/ { name = $1; next }
        /^ +[0-9a-f][0-9a-f](:|$)/ { gsub(/ /, ""); bytes[name] = bytes[name] $0 }
        END {
            want["privateExponent:"] = 256; want["exponent1:"] = 128; want["exponent2:"] = 128; want["coefficient:"] = 128
            for (n in want) {
                hex = bytes[n]; gsub(/:/, "", hex); sub(/^00/, "", hex)
                if (length(hex) / 2 < want[n]) short = 1
            }
            exit short ? 0 : 1
        }'
}

# name, CA base name, subjectAltName, days, extended key use
signed() {
    key "$1"
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=%s\n' "$3" "$5" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$4" \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

# name, subject name (by default "Pellucart test" and the name)
ca() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "/CN=${2:-Pellucart test $1}" -days 30 -out "$1.pem" 2>/dev/null
}

ca ca
ca rogue-ca
signed collector ca "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
signed other-name ca "DNS:other.invalid" 30 serverAuth
signed expired ca "DNS:localhost,IP:127.0.0.1,IP:::1" -1 serverAuth
signed untrusted rogue-ca "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
signed client ca "DNS:client.invalid" 30 clientAuth
while has_short_component client.key; do
    signed client ca "DNS:client.invalid" 30 clientAuth
done
openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:pellucart -out client.pfx 2>/dev/null
openssl rsa -in client.key -traditional -out client.rsa.key 2>/dev/null
ca impostor-ca "Pellucart test ca"
key intermediate
openssl req -new -key intermediate.key -subj "/CN=Pellucart test intermediate" -out intermediate.csr 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >intermediate.ext
openssl x509 -req -in intermediate.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile intermediate.ext -out intermediate.pem 2>/dev/null
rm -f intermediate.csr intermediate.ext
signed chained intermediate "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
cat intermediate.pem >>chained.pem
key self-signed
openssl req -x509 -new -key self-signed.key -subj "/CN=self-signed" -days 30 \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" -out self-signed.pem 2>/dev/null
key self-signed-2
openssl req -x509 -new -key self-signed-2.key -subj "/CN=self-signed-2" -days 30 \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" -out self-signed-2.pem 2>/dev/null
signed code-signing ca "DNS:signing.invalid" 30 codeSigning
(umask 077 && printf '%s\n' "test signing $RANDOM$RANDOM" >code-signing.password)
openssl pkcs12 -export -in code-signing.pem -inkey code-signing.key -passout file:code-signing.password \
    -out code-signing.pfx 2>/dev/null

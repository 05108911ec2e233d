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
#   weak-key.{pem,key}     signed by the CA for localhost, an RSA-1024 key
#   ec-collector.{pem,key} signed by the CA for localhost, an EC P-256 key
#   sha1-signed.{pem,key}  signed by the CA for localhost with SHA-1
#   client-purpose.{pem,key} signed by the CA for localhost, for clients alone
#   client-ca.pem          a CA signed by the CA, for client certificates alone
#   client-ca-issued.{pem,key} signed by it for localhost; the pem holds it too
#   weak-ca.pem            a CA signed by the CA, with an RSA-1024 key
#   weak-ca-issued.{pem,key} signed by it for localhost; the pem holds it too
#   cluttered.{pem,key}    chained's certificate, 20 CAs that issued
#                          nothing of it, then the intermediate
#   dh1024.pem             a 1024-bit finite-field group
#   idn-collector.{pem,key} signed by the CA for bücher.example.test, as
#                          its A-label xn--bcher-kva.example.test
#   localhost-ca.pem       a CA signed by the CA, its names constrained to
#                          localhost
#   allowed-ca.pem         another, constrained to allowed.test
#   cn-inside.{pem,key}    signed by localhost-ca, CN=localhost and no
#                          subjectAltName; the pem holds its CA too
#   cn-outside.{pem,key}   the same from allowed-ca
#   san-outside.{pem,key}  from allowed-ca, subjectAltName DNS:localhost
#   code-signing.{pem,key} signed by the CA for signing code
#   code-signing.pfx       the same as PKCS#12, its password the first line
#                          of code-signing.password (readable by its owner
#                          alone)
set -euo pipefail
dir=$1
cd "$dir"

# name; $bits the RSA key's size, or $curve an elliptic curve's name
key() {
    if [ -n "${curve:-}" ]; then
        openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:"$curve" -out "$1.key" 2>/dev/null
    else
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"${bits:-2048}" -out "$1.key" 2>/dev/null
    fi
}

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

# name, CA base name, subjectAltName, days, extended key use; $digest the
# signature's hash (SHA-256 unless set)
signed() {
    key "$1"
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nextendedKeyUsage=%s\n' "$3" "$5" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$4" \
        -"${digest:-sha256}" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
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
# name, extra extension lines: a CA signed by the CA
intermediate() {
    key "$1"
    openssl req -new -key "$1.key" -subj "/CN=Pellucart test $1" -out "$1.csr" 2>/dev/null
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n%s' "${2:-}" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}
# name, CA: a collector for localhost whose pem holds its CA too
issued() {
    signed "$1" "$2" "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
    cat "$2.pem" >>"$1.pem"
}
intermediate intermediate
issued chained intermediate
bits=1024 signed weak-key ca "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
curve=P-256 signed ec-collector ca "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
digest=sha1 signed sha1-signed ca "DNS:localhost,IP:127.0.0.1,IP:::1" 30 serverAuth
signed client-purpose ca "DNS:localhost,IP:127.0.0.1,IP:::1" 30 clientAuth
intermediate client-ca $'extendedKeyUsage=clientAuth\n'
issued client-ca-issued client-ca
bits=1024 intermediate weak-ca
issued weak-ca-issued weak-ca
key self-signed
openssl req -x509 -new -key self-signed.key -subj "/CN=self-signed" -days 30 \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" -out self-signed.pem 2>/dev/null
key self-signed-2
openssl req -x509 -new -key self-signed-2.key -subj "/CN=self-signed-2" -days 30 \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" -out self-signed-2.pem 2>/dev/null
signed idn-collector ca "DNS:xn--bcher-kva.example.test" 30 serverAuth
# name, CA, common name, subjectAltName or "" for none: a collector whose
# pem holds its CA too
named() {
    key "$1"
    openssl req -new -key "$1.key" -subj "/CN=$3" -out "$1.csr" 2>/dev/null
    { [ -z "$4" ] || printf 'subjectAltName=%s\n' "$4"; printf 'extendedKeyUsage=serverAuth\n'; } >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 30 -sha256 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
    cat "$2.pem" >>"$1.pem"
}
intermediate localhost-ca $'nameConstraints=critical,permitted;DNS:localhost\n'
intermediate allowed-ca $'nameConstraints=critical,permitted;DNS:allowed.test\n'
named cn-inside localhost-ca localhost ""
named cn-outside allowed-ca localhost ""
named san-outside allowed-ca localhost DNS:localhost
signed code-signing ca "DNS:signing.invalid" 30 codeSigning
(umask 077 && printf '%s\n' "test signing $RANDOM$RANDOM" >code-signing.password)
openssl pkcs12 -export -in code-signing.pem -inkey code-signing.key -passout file:code-signing.password \
    -out code-signing.pfx 2>/dev/null
# What a collector may send around its chain.
cp chained.key cluttered.key
openssl x509 -in chained.pem -out cluttered.pem 2>/dev/null
for i in $(seq 1 20); do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null \
        -subj "/CN=Pellucart test clutter $i" -days 30 2>/dev/null >>cluttered.pem
done
cat intermediate.pem >>cluttered.pem
# A finite-field group too small for anyone's policy, for a collector's key
# exchange.
openssl dhparam -out dh1024.pem 1024 2>/dev/null

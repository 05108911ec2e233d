# Writes the message file of pellucart-messages.dll: every event id from 0 to
# 65535 has the text "%1%n%2", the entry's two strings on two lines.
# Usage: cmake -DOUTPUT=<file.mc> -P make_message_file.cmake
set(text "%1%n%2")
set(header "LanguageNames=(English=0x409:MSG00409)\n\nMessageId=0\nLanguage=English\n${text}\n.\n\n")
# An empty MessageId is the one before plus one.
string(REPEAT "MessageId=\nLanguage=English\n${text}\n.\n\n" 65535 rest)
file(WRITE "${OUTPUT}" "${header}${rest}")

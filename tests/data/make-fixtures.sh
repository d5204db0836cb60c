#!/usr/bin/env bash
# Regenerates the archives in tests/data/zip/ with Info-ZIP's zip and Python's zipfile.
# The tests read the archives as they are checked in (the Windows runners cannot call these
# tools); run this script only to change them, and update the tests' expectations with them.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/zip"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
export TZ=UTC
stamp="2020-01-02 03:04:06"

cd "$work"
# Info-ZIP: a deflated text, a folder entry and a stored program in that folder.
python3 -c "
import sys
sys.stdout.write(''.join('line %04d of the readme text\n' % i for i in range(200)))" > readme.txt
mkdir Dir
printf 'MZ not really a program\n' > Dir/Name.exe
touch -d "$stamp" readme.txt Dir/Name.exe Dir
rm -f "$out/infozip.zip"
zip -q -X -r -n .exe "$out/infozip.zip" readme.txt Dir

# Self-extracting: a program part in front, offsets then counted from the file's start.
python3 -c "
import sys
sys.stdout.buffer.write(b'MZ' + bytes(range(256)) * 2 + b'stub end')" > stub.bin
cat stub.bin "$out/infozip.zip" > "$out/sfx.exe"
zip -q -A "$out/sfx.exe"

# Traditional encryption (password "secret"), stored so that the plain bytes are the file's.
printf 'The quick brown fox jumps over the lazy dog.\n' > secret.txt
touch -d "$stamp" secret.txt
rm -f "$out/encrypted.zip"
zip -q -X -0 -P secret "$out/encrypted.zip" secret.txt

# Python's zipfile: a UTF-8 name (flag bit 11), a plain name and an archive comment.
python3 - "$out/python.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.comment = b"made by zipfile"
    for name, data in (("za\u017c\u00f3\u0142\u0107.txt", b"utf-8 name\n"), ("plain.txt", b"plain\n" * 50)):
        info = zipfile.ZipInfo(name, date_time=(2020, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
PY
# 7-Zip: the same 100,000 bytes deflated, as Deflate64, and deflated with traditional
# encryption (password "secret"): several output blocks per item in every decoder.
python3 -c "
import sys
sys.stdout.write(''.join('%06d %s\n' % (i * 7919 % 1000003, 'abcdefghij'[i % 10] * (i % 23)) for i in range(100000))[:100000])" > big.txt
rm -f "$out/methods.zip"
for method in Deflate Deflate64; do
  cp big.txt "$(echo $method | tr A-Z a-z).txt"
  touch -d "$stamp" "$(echo $method | tr A-Z a-z).txt"
  7z a -tzip -mm=$method "$out/methods.zip" "$(echo $method | tr A-Z a-z).txt" >/dev/null
done
cp big.txt crypt.txt
touch -d "$stamp" crypt.txt
7z a -tzip -mm=Deflate -mem=ZipCrypto -psecret "$out/methods.zip" crypt.txt >/dev/null

ls -l "$out"

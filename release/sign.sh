#!/usr/bin/env bash
# Authenticode-signs one Windows executable in place with osslsigncode, which writes only a new
# file: it signs into a folder beside it, and the signed file then takes the input's place.
#   ZARN_SIGN_PFX=key.pfx ZARN_SIGN_PASSWORD_FILE=file release/sign.sh FILE
# The password is read from a file, so it never stands on a command line.
set -euo pipefail
file=$1
: "${ZARN_SIGN_PFX:?}" "${ZARN_SIGN_PASSWORD_FILE:?}"
folder=$(mktemp -d "$(dirname "$file")/signing.XXXXXX")
trap 'rm -rf "$folder"' EXIT
signed=$folder/$(basename "$file")
# The signing time is the commit's where a release gives it, so one key gives the same bytes again.
osslsigncode sign -pkcs12 "$ZARN_SIGN_PFX" -readpass "$ZARN_SIGN_PASSWORD_FILE" -h sha256 -n zarn \
  ${SOURCE_DATE_EPOCH:+-time "$SOURCE_DATE_EPOCH"} -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"

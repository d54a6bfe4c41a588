# Sourced by the Wine tests that run the core: process_prng PREFIX puts the stand-in
# bcryptprimitives.dll (process_prng.c, built once per run into $work) into the prefix's system
# folder, where Go's runtime looks for it.
process_prng() {
  local dll=$work/bcryptprimitives.dll
  if [ ! -f "$dll" ]; then
    x86_64-w64-mingw32-gcc -O2 -shared -s -static -o "$dll" "$(dirname "${BASH_SOURCE[0]}")/process_prng.c" -lbcrypt
  fi
  cp "$dll" "$1/drive_c/windows/system32/bcryptprimitives.dll"
}

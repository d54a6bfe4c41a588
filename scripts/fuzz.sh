#!/usr/bin/env bash
# Fuzzes share-link and subscription parsing (link_fuzz) and the backend answer decoders
# (answers_fuzz) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, each for a
# bounded time. Needs clang 16 and libc++ 16 (scripts/setup.sh installs them).
#   scripts/fuzz.sh [seconds-per-target]   (default 60)
# Findings are written to build-fuzz/findings/; a finding worth keeping goes into
# tests/fuzz/corpus/<target>/, where CTest replays it on every run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=$root/build-fuzz
mkdir -p "$out/findings"

sources=(account/answers.cpp state/server.cpp account/share_link.cpp account/subscription.cpp
         base/base64.cpp base/format.cpp base/json_span.cpp base/json_text.cpp base/unicode_space.cpp base/url.cpp)
# libc++ for std::expected, which clang 16 cannot use from libstdc++ 12; libFuzzer itself is
# built against libstdc++, so that library is linked as well.
flags=(-std=c++2b -stdlib=libc++ -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root" -DZARN_BACKEND_URL='"https://backend.invalid/derozediz"' -DZARN_RESOLVER_URL='"https://resolver.invalid"')

for target in link answers; do
  binary=$out/${target}_fuzz
  clang++-16 "${flags[@]}" "${sources[@]/#/$root/}" "$root/tests/fuzz/${target}_fuzz.cpp" -l:libstdc++.so.6 -o "$binary"
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  "$binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$target-" "$corpus" "$root/tests/fuzz/corpus/$target"
done

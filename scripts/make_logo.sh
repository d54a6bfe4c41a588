#!/usr/bin/env bash
# Draws ui/logo.png from the mark in assets/logo.svg: 134 × 100 pixels (about 31 % by 23 %)
# centred on a transparent 432 × 432 canvas, so the logo keeps wide margins at every size the
# page shows it. The output is committed; run this again after changing the mark.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rsvg-convert --width 134 --height 100 --page-width 432 --page-height 432 --left 149 --top 166 \
  --output "$root/ui/logo.png" "$root/assets/logo.svg"

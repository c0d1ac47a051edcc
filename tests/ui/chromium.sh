#!/bin/sh
# Starts the browser for the interface tests. Chromium honours only the last
# --disable-features it is given, and Playwright passes a list of its own
# before ours, so every list is folded into one here; the real browser is
# $VELMORA_CHROMIUM_REAL.
off=
for a; do
  shift
  case $a in
    --disable-features=*) off=$off${off:+,}${a#--disable-features=} ;;
    *) set -- "$@" "$a" ;;
  esac
done
exec "${VELMORA_CHROMIUM_REAL:-/usr/bin/chromium}" ${off:+"--disable-features=$off"} "$@"

#!/bin/sh
# Every symbol a GUI module takes from outside must be exported by the
# executable or come with a library the module names; otherwise the module
# fails to load on a desktop, and the launcher falls back to the browser.
set -eu
exe="$1"
module="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$exe" | awk '{print $3}' | sed 's/@.*//' > "$tmp/have"
# One nm over every library: a process per library (about 190 with GTK and
# WebKitGTK) takes most of a minute on a small, busy machine.
ldd "$module" | awk '/=>/ && $3 ~ /^\// {print $3}' > "$tmp/libs"
xargs nm -D --defined-only < "$tmp/libs" 2>/dev/null | awk 'NF == 3 {print $3}' | sed 's/@.*//' >> "$tmp/have"
sort -u "$tmp/have" -o "$tmp/have"
nm -D --undefined-only "$module" | awk '$1 == "U" {print $2}' | sed 's/@.*//' | sort -u > "$tmp/need"
missing=$(comm -23 "$tmp/need" "$tmp/have")
if [ -n "$missing" ]; then
  echo "symbols the module needs but nothing provides:"
  echo "$missing" | c++filt
  exit 1
fi
echo "all $(wc -l < "$tmp/need") symbols resolve"

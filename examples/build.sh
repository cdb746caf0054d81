#!/usr/bin/env bash
# Assembles, converts and links one example, then shows its map and module.
#   examples/build.sh BUILD_DIR [EXAMPLE]     (EXAMPLE defaults to dispatch)
# The work happens in BUILD_DIR/examples/EXAMPLE; the sources stay clean.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: examples/build.sh BUILD_DIR [EXAMPLE]}" && pwd)
name=${2:-dispatch}
work=$build/examples/$name
rm -rf "$work"
mkdir -p "$work"
cp "$here/$name"/*.asm "$here/$name"/*.def "$work/"
cd "$work"
for f in *.asm; do
  b=${f%.asm}
  nasm -f obj "$f" -o "$b.o"
  "$build/tools/omfconv/omfconv" "$b.o" "$b.obj"
done
def=$(ls *.def)
echo "== vkxlink $def"
"$build/vkxlink" "$def"
echo
map=$(ls *.MAP 2>/dev/null | head -n 1 || true)
if [ -n "$map" ]; then
  echo "== $map"
  cat "$map"
  echo
fi
module=$(ls *.VKX *.LAN *.DSK *.NAM 2>/dev/null | head -n 1 || true)
echo "== vkxdump $module"
"$build/tools/vkxdump/vkxdump" "$module"

#!/bin/sh
# check_exports.sh NM LIBRARY SYMBOL: the library's dynamic symbol table
# defines SYMBOL and nothing else.
nm=$1 lib=$2 want=$3
got=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ "$got" != "$want" ]; then
  echo "exports of $lib:"; echo "$got"; echo "want exactly: $want"
  exit 1
fi
echo "$lib exports $want alone"

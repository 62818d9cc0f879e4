#!/usr/bin/env bash
# The header check on small trees: each row is a file, what it includes, and whether the
# check must refuse it.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

failures=0
# folder/file | include line | refused?
while IFS='|' read -r file include refused; do
  rm -rf "${tree:?}"/*
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' '#include <string>' "$include" 'int x;' >"$tree/$file"
  output=$(bash "$check" "$tree" 2>&1)
  status=$?
  if [[ $refused == yes && ( $status -ne 1 || $output != *"$file:2: includes"* ) ]] ||
     [[ $refused == no && ( $status -ne 0 || -n $output ) ]]; then
    echo "FAIL: $file with '$include': exit $status, said: $output" >&2
    failures=$((failures + 1))
  fi
done <<'ROWS'
cli/main.cpp|#include <unistd.h>|yes
station/log.cpp|  #  include <sys/file.h>|yes
app/sysmenu_win.cpp|#include <windows.h>|yes
tools/pack.cpp|#include <linux/fs.h>|yes
target/run.h|#include <termios.h>|yes
image/elf.cpp|#include <signal.h>|yes
cli/options.cpp|#include <fcntl.h>|yes
cli/options.cpp|#include <sys/stat.h>|yes
app/demo_main.cpp|#include <csignal>|no
image/elf.cpp|#include <libelf.h>|no
platform/fd.cpp|#include <unistd.h>|no
sim/line_linux.cpp|#include <pty.h>|no
tests/cli/edges_test.cpp|#include <sys/mount.h>|no
ROWS
exit $((failures > 0))

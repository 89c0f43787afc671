#!/usr/bin/env bash
# What the Windows exe does as Windows users use it, under Wine: a card as a
# drive letter (E:\), a game whose name is not ASCII, a title ID typed with
# '\', the page's server (its token, a port no second server can take,
# Ctrl-C through the console's handler), and the DLLs it imports.
#   tests/windows/cli_checks.sh BUILD_DIR   (WINEPREFIX set, a wineserver up)
set -euo pipefail
build=$1
exe=$build/brindlewick-cli.exe
# Its text output has Windows' line ends (CR LF).
run() { wine "$exe" "$@" | tr -d '\r'; }
failures=0
check() {  # check WHAT COMMAND...: the command must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
card=$work/card
mkdir -p "$card/roms"
game="Pokémon ポケモン.nds"
cp "$build/democard/roms/Pocket Lantern.nds" "$card/roms/$game"
# The card as drive E: of this prefix, as a card reader gives it.
drive=$WINEPREFIX/dosdevices/e:
rm -f "$drive"
ln -s "$card" "$drive"

check "install on E:\\ a game named in UTF-8" \
  bash -c 'wine "$0" install --sd "E:\\" --yes "E:\\roms\\$1" | tr -d "\r" |
           grep -qx "Installation complete."' \
  "$exe" "$game"
listing=$(run list --sd 'E:\')
check "list names the game as the card has it" grep -qx "    starts /roms/$game" <<<"$listing"
id=$(sed -n 's|^\(00030004\)/\([0-9a-f]*\) .*|\1\\\2|p' <<<"$listing")
check "remove takes a title ID typed with '\\'" \
  bash -c '[ -d "$2/title/00030004/${1#*\\}" ] &&
           wine "$0" remove --sd "E:\\" "$1" --yes >/dev/null &&
           [ ! -e "$2/title/00030004/${1#*\\}" ]' "$exe" "$id" "$card"

imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\tDLL Name: //p' | tr 'a-z' 'A-Z' |
  sort | tr '\n' ' ')
check "the exe imports only Windows' own DLLs ($imports)" \
  test "$imports" = "BCRYPT.DLL CRYPT32.DLL KERNEL32.DLL MSVCRT.DLL SHELL32.DLL WS2_32.DLL "

port=$((40000 + RANDOM % 20000))
wine "$exe" serve --sd 'E:\' --port "$port" >"$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q token= "$work/serve.out" && break; sleep 0.1; done
token=$(grep -o 'token=[0-9a-f]*' "$work/serve.out" | head -1)
status() { curl -s -o /dev/null -w '%{http_code}' "$1"; }
check "the page answers with the token" test "$(status "http://127.0.0.1:$port/?$token")" = 200
check "and refuses without it" test "$(status "http://127.0.0.1:$port/")" = 403
check "a second server cannot take the port" \
  bash -c '! wine "$0" serve --sd "E:\\" --port "$1" >/dev/null 2>&1' "$exe" "$port"
kill -INT "$server"
served=0
wait "$server" || served=$?
check "Ctrl-C stops the server cleanly" \
  bash -c '[ "$0" = 0 ] && tr -d "\r" <"$1" | grep -qx "Stopped."' "$served" "$work/serve.out"
rm -f "$drive"

[ "$failures" -eq 0 ] || { echo "$failures of the Windows command-line checks failed"; exit 1; }

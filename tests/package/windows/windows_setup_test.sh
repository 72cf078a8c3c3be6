#!/usr/bin/env bash
# ruvo-setup.exe under Wine, as a user would run it:
#   windows_setup_test.sh <ruvo-setup.exe> <the ruvo.exe it holds> <wine> <prefix folder> <version>
# A fresh prefix each run: the installer writes HKCU and the user's folders there.
set -euo pipefail
setup=$1 staged=$2 wine=$3 prefix=$4 version=$5

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
w() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
# A registry value's data, or nothing when the value is missing.
reg_value() {
  w reg query "$1" /v "$2" | awk -v name="$2" '$1 == name { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

rm -rf "$prefix"
"$wine" wineboot --init >/dev/null 2>&1
trap '"${wine%/*}/wineserver" -k >/dev/null 2>&1 || true' EXIT

local_appdata=$(w cmd /c echo %LOCALAPPDATA%)
inst_win="$local_appdata\\Programs\\RUVO"
inst=$(w winepath -u "$inst_win")
data=$(w winepath -u "$local_appdata\\RUVO")
appdata=$(w cmd /c echo %APPDATA%)
shortcut=$(w winepath -u "$appdata\\Microsoft\\Windows\\Start Menu\\Programs\\RUVO.lnk")
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\RUVO'
wait_wine() { "${wine%/*}/wineserver" -w 2>/dev/null || sleep 3; }

# 1. A plain silent install: the program, its icon, the uninstaller, the menu entry, the entry in
#    the list of installed programs; no start with Windows unless asked.
"$wine" "$setup" /S 2>/dev/null || fail "the silent install exited with $?"
wait_wine
[[ -f "$inst/ruvo.exe" ]] && cmp -s "$inst/ruvo.exe" "$staged" || fail "ruvo.exe is not the program built ($inst)"
[[ -f "$inst/ruvo.ico" ]] || fail "no icon beside the program"
[[ -f "$inst/uninstall.exe" ]] || fail "no uninstaller"
[[ -f "$shortcut" ]] || fail "no Start-menu entry at $shortcut"
# The shortcut keeps its icon's path as UTF-16 text.
strings -el "$shortcut" | grep -qF "$inst_win\ruvo.ico" || fail "the menu entry does not use the cat's icon"
[[ "$(reg_value "$uninstall_key" DisplayName)" == "RUVO" ]] || fail "not in the installed programs"
[[ "$(reg_value "$uninstall_key" DisplayVersion)" == "$version" ]] || fail "the installed version is not $version"
[[ "$(reg_value "$uninstall_key" QuietUninstallString)" == "\"$inst_win\\uninstall.exe\" /S" ]] || \
  fail "the quiet uninstall command is '$(reg_value "$uninstall_key" QuietUninstallString)'"
[[ -z "$(reg_value "$run_key" RUVO)" ]] || fail "starts with Windows although not asked"

# 2. The installed program starts: it says its version, and headless it serves its page.
[[ "$(w "$inst_win\\ruvo.exe" --version)" == "ruvo $version" ]] || fail "the installed ruvo.exe --version"
out=$(mktemp)
RUVO_LOCAL_SERVERS= "$wine" "$inst_win\\ruvo.exe" --headless >"$out" 2>&1 &
ruvo_pid=$!
address=""
for _ in $(seq 1 60); do
  address=$(grep -ao 'http://127\.0\.0\.1:[0-9]*/' "$out" | head -1 || true)
  [[ -n "$address" ]] && break
  sleep 0.5
done
if [[ -z "$address" ]]; then
  fail "the installed RUVO printed no address: $(head -c 2000 "$out")"
else
  page=$(curl -s --max-time 10 "$address" || true)
  [[ "$page" == *"<html"* || "$page" == *"<!doctype html"* || "$page" == *"<!DOCTYPE html"* ]] || \
    fail "the installed RUVO does not serve its page at $address"
fi
kill "$ruvo_pid" 2>/dev/null || true
wait "$ruvo_pid" 2>/dev/null || true
"${wine%/*}/wineserver" -k >/dev/null 2>&1 || true
[[ -d "$data" ]] || fail "the program made no data folder at $data"
echo "the user's own note" >"$data/user-note.txt"

# 3. Installed again over itself, now asked to start with Windows.
"$wine" "$setup" /S /AUTOSTART 2>/dev/null || fail "the second install exited with $?"
wait_wine
[[ "$(reg_value "$run_key" RUVO)" == "\"$inst_win\\ruvo.exe\"" ]] || \
  fail "start with Windows: the Run value is '$(reg_value "$run_key" RUVO)'"

# 4. Uninstalled silently: everything it put there goes, the user's data stays.
"$wine" "$inst_win\\uninstall.exe" /S 2>/dev/null || fail "the silent uninstall exited with $?"
wait_wine
for _ in $(seq 1 20); do [[ -e "$inst" ]] || break; sleep 0.5; done
[[ ! -e "$inst" ]] || fail "the install folder is left: $(ls "$inst")"
[[ ! -e "$shortcut" ]] || fail "the Start-menu entry is left"
[[ -z "$(reg_value "$run_key" RUVO)" ]] || fail "still starts with Windows"
[[ -z "$(reg_value "$uninstall_key" DisplayName)" ]] || fail "still listed as installed"
[[ "$(cat "$data/user-note.txt" 2>/dev/null)" == "the user's own note" ]] || fail "the user's data was removed"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed, started, reinstalled with start-with-Windows and uninstalled under Wine"

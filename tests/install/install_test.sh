#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree as a user meets it:
# the programs find the catalogue and help page under the prefix, a catalogue of the user's own
# overrides the installed one, the desktop files pass their validators.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR [GUI_PROBE]
set -uo pipefail
build=$1 source=$2 probe=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A prefix with blanks and non-ASCII letters, installed and then moved elsewhere: the programs
# find their files from their own place, not from the prefix they were installed under.
prefix="$work/installed at/préfixe ü"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect WHAT HAYSTACK NEEDLE
expect() { [[ "$2" == *"$3"* ]] || fail "$1: expected '$3' in: $2"; }

cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install" >&2; exit 1; }
mv "$work/installed at" "$work/moved 移動"
prefix="$work/moved 移動/préfixe ü"

# A staged install writes only below DESTDIR, and bakes no path of the stage into the programs.
stage=$work/stage staged_prefix=/opt/quillbox-staged-$$
DESTDIR=$stage cmake --install "$build" --prefix "$staged_prefix" >/dev/null || fail "staged cmake --install"
[ -e "$staged_prefix" ] && fail "a staged install wrote to $staged_prefix"
[ -x "$stage$staged_prefix/bin/qbox" ] || fail "staged install: no $staged_prefix/bin/qbox under DESTDIR"
grep -rlF "$stage" "$stage" && fail "the stage's path is written into the files above"

# Nothing of this machine may answer: no user catalogue, no system data folders.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_DIRS=$work/none
export QUILLBOX_HOME=$work/quillbox QUILLBOX_READER_SLOT=$work/slot XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

data=$prefix/share/quillbox
files=(bin/qbox share/quillbox/QTX-212.ini share/quillbox/ja/QTX-212.ini share/doc/quillbox/copyright)
if [ -n "$probe" ]; then
  files+=(bin/quillbox share/quillbox/quillbox-help.html share/applications/org.quillbox.Quillbox.desktop
    share/metainfo/org.quillbox.Quillbox.metainfo.xml share/mime/packages/quillbox-zka.xml
    share/icons/hicolor/scalable/apps/quillbox.svg share/icons/hicolor/scalable/mimetypes/audio-x-qtx212-voice.svg
    share/man/man1/quillbox.1.gz)
fi
command -v help2man >/dev/null && files+=(share/man/man1/qbox.1.gz)
for f in "${files[@]}"; do [ -f "$prefix/$f" ] || fail "not installed: $f"; done

# A catalogue text as the programs show it: the value of KEY in catalogue FILE, decoded.
text_of() { sed -n "s/^$1=//p" "$2" | tr -d '\r' | iconv -f "$3" -t UTF-8; }

# The card command's message for a blank card comes from the catalogue in use. qbox is run as a
# user runs it from their own bin folder: through a link to the installed program.
mkdir -p "$HOME/bin" && ln -s "$prefix/bin/qbox" "$HOME/bin/qbox"
qbox=$HOME/bin/qbox
"$qbox" card create "$work/blank.img" --device 0x73 >/dev/null || fail "qbox card create"
check_qbox() {  # LABEL CATALOGUE CODEPAGE
  local out err
  out=$("$qbox" version)
  expect "$1: qbox version" "$out" "catalogue: $2"
  err=$("$qbox" card ls "$work/blank.img" 2>&1 >/dev/null)
  expect "$1: qbox card ls on a blank card" "$err" "$(text_of FM_text_pen_errmsg5 "$2" "$3")"
}
check_gui() {  # LABEL CATALOGUE CODEPAGE
  [ -n "$probe" ] || return 0
  local out
  out=$("$prefix/bin/qbox_install_probe" 2>/dev/null) || fail "$1: the windows did not start"
  for key in FM_PDtitlefile FM_PDtitlememory FM_PDtitlehelp; do
    expect "$1: menu caption $key" "$out" "menu: $(text_of "$key" "$2" "$3")"
  done
  expect "$1: help page" "$out" "help: $data/quillbox-help.html"
}

[ -n "$probe" ] && cp "$probe" "$prefix/bin/qbox_install_probe"
check_qbox installed "$data/QTX-212.ini" CP1252
check_gui installed "$data/QTX-212.ini" CP1252

# Files in the user's config folder that are no catalogue give way to the installed one, and
# the programs say which file they passed over and why.
mkdir -p "$XDG_CONFIG_HOME/quillbox"
user=$XDG_CONFIG_HOME/quillbox/QTX-212.ini
for bad in folder empty binary; do
  rm -rf "$user"
  case $bad in
    folder) mkdir "$user" ;;
    empty) : >"$user" ;;
    binary) head -c 4096 "$prefix/bin/qbox" >"$user" ;;
  esac
  check_qbox "user's $bad" "$data/QTX-212.ini" CP1252
  err=$("$qbox" card ls "$work/blank.img" 2>&1 >/dev/null)
  expect "user's $bad: warning" "$err" "warning: catalogue $user ignored"
  check_gui "user's $bad" "$data/QTX-212.ini" CP1252
done
rm -rf "$user"
# A cut-off catalogue is used as it is, and qbox names the keys it lacks rather than print nothing.
head -c 2000 "$data/ja/QTX-212.ini" >"$user"
err=$("$qbox" card ls "$work/blank.img" 2>&1 >/dev/null)
expect "cut-off catalogue" "$err" "[FM_text_pen_errmsg5: no text in the catalogue]"
# Without HOME the user's folder is still the one the user database names.
out=$(env -u HOME -u XDG_CONFIG_HOME "$qbox" version)
expect "HOME unset" "$out" "$(getent passwd "$(id -u)" | cut -d: -f6)/.config/quillbox"

# The user switches to the Japanese catalogue by copying it into their config folder.
cp "$data/ja/QTX-212.ini" "$XDG_CONFIG_HOME/quillbox/"
check_qbox "user's own" "$XDG_CONFIG_HOME/quillbox/QTX-212.ini" CP932
check_gui "user's own" "$XDG_CONFIG_HOME/quillbox/QTX-212.ini" CP932

if [ -n "$probe" ]; then
  # The installed application itself starts and keeps running.
  status=0
  timeout 3 "$prefix/bin/quillbox" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 124 ] || fail "installed quillbox ended with status $status instead of running"
  # Relative XDG folders: it still starts, and makes no folders where it was started.
  mkdir "$work/cwd"
  status=0
  (cd "$work/cwd" && XDG_RUNTIME_DIR=run XDG_DATA_HOME=data XDG_CONFIG_HOME=config QUILLBOX_HOME= \
    timeout 3 "$prefix/bin/quillbox" >/dev/null 2>&1) || status=$?
  [ "$status" -eq 124 ] || fail "quillbox with relative XDG folders ended with status $status"
  leftovers=$(ls -A "$work/cwd")
  [ -z "$leftovers" ] || fail "quillbox with relative XDG folders made folders where it started: $leftovers"

  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/share/applications/org.quillbox.Quillbox.desktop" || fail "desktop-file-validate"
  else
    echo "skipped: desktop-file-validate is not installed" >&2
  fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --explain "$prefix/share/metainfo/org.quillbox.Quillbox.metainfo.xml" || fail "appstreamcli validate"
  else
    echo "skipped: appstreamcli is not installed" >&2
  fi
fi
if command -v man >/dev/null && [ -f "$prefix/share/man/man1/qbox.1.gz" ]; then
  for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "installed tree in order"

#!/usr/bin/env bash
# The program's text catalogues (po/).
#
#   scripts/update-po.sh          extracts the texts of the files named in
#                                 po/POTFILES into po/kestrune.pot and merges
#                                 it into each language's po/<lang>.po
#   scripts/update-po.sh --check  changes nothing; exits 1 when a catalogue
#                                 is not complete and clean (a message
#                                 untranslated or fuzzy, a format or an
#                                 accelerator that does not match), when
#                                 po/kestrune.pot is not what the sources give,
#                                 or when a source file that marks texts is
#                                 missing from po/POTFILES
#
# The catalogues are built into .mo files by CMake (po/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

po=po
template="$po/kestrune.pot"
mapfile -t languages < <(grep -v '^#' "$po/LINGUAS" | tr ' ' '\n' | sed '/^$/d')
mapfile -t sources < <(grep -v '^#' "$po/POTFILES" | sed '/^$/d')

# Runs a command and shows what it said only when it fails (xgettext warns
# about a missing bug-report address on every run).
quiet() {
  local said
  if ! said=$("$@" 2>&1); then
    echo "$said" >&2
    return 1
  fi
}

# Writes the template of the current sources into $1.
extract() {
  local out=$1 code=() data=() join=()
  for f in "${sources[@]}"; do
    case "$f" in
      *.cpp | *.h) code+=("$f") ;;
      *) data+=("$f") ;;
    esac
  done
  local common=(--from-code=UTF-8 --package-name=Kestrune
    --copyright-holder='The Kestrune developers' --msgid-bugs-address= --output="$out")
  # C++: _() for a text shown where it is written, N_() and wxTRANSLATE() for
  # a constant that is translated where it is shown, wxPLURAL for counts.
  # The comment before a text that starts with "TRANSLATORS:" goes with it.
  if [ ${#code[@]} -gt 0 ]; then
    quiet xgettext "${common[@]}" --language=C++ --add-comments=TRANSLATORS: \
      --keyword=_ --keyword=N_ --keyword=NP_:1,2 --keyword=wxTRANSLATE --keyword=wxPLURAL:1,2 \
      --keyword=wxGETTEXT_IN_CONTEXT:1c,2 --keyword=wxTRANSLATE_IN_CONTEXT:1c,2 \
      "${code[@]}"
    join=(--join-existing)
  fi
  # The desktop entry and the AppStream metainfo, known by their names; the
  # program's name in the entry stays as it is.
  if [ ${#data[@]} -gt 0 ]; then
    quiet xgettext "${common[@]}" "${join[@]}" --keyword= --keyword=GenericName --keyword=Comment \
      --keyword=Keywords "${data[@]}"
  fi
}

# The template's messages, without its creation date (new on every run) and
# the lines where each message is (which move with every edit of a file).
dateless() {
  grep -v -e '^"POT-Creation-Date:' -e '^#: ' "$1"
}

if [ "${1:-}" != "--check" ]; then
  extract "$template"
  for lang in "${languages[@]}"; do
    msgmerge --quiet --update --backup=none --previous "$po/$lang.po" "$template"
  done
  # Each language's catalogue, counted: the numbers must be all translated.
  for lang in "${languages[@]}"; do
    printf '%s: ' "$lang"
    msgfmt --check --statistics -o /dev/null "$po/$lang.po" 2>&1
  done
  exit 0
fi

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

extract "$scratch/kestrune.pot"
if ! diff -u <(dateless "$template") <(dateless "$scratch/kestrune.pot") >"$scratch/pot.diff"; then
  cat "$scratch/pot.diff"
  fail "$template is out of date with the sources: run scripts/update-po.sh"
fi

# Every source that marks a text must be extracted.
while IFS= read -r file; do
  grep -qxF "$file" "$po/POTFILES" || fail "$file marks texts but is not listed in $po/POTFILES"
done < <(grep -rlE --include='*.cpp' --include='*.h' \
  '(^|[^A-Za-z0-9_])(_|N_|NP_|wxTRANSLATE|wxPLURAL)\(\s*(R?"|$)' \
  app browser convert filelist frame platform res settings tools | sort)

for lang in "${languages[@]}"; do
  file="$po/$lang.po"
  # msgfmt fails on a format string whose placeholders differ from the
  # original's, or on an accelerator '&' missing; the statistics line counts
  # what is not translated ("12 translated messages, 1 fuzzy translation,
  # 2 untranslated messages.").
  if ! stats=$(LC_ALL=C msgfmt --check --check-accelerators='&' --statistics -o /dev/null "$file" 2>&1); then
    echo "$stats"
    fail "$file does not compile cleanly"
    continue
  fi
  echo "$lang: $stats"
  case "$stats" in
    *fuzzy* | *untranslated*) fail "$file has fuzzy or untranslated messages" ;;
  esac
  # Every message of the template is in the catalogue (not merged yet
  # otherwise).
  if ! missing=$(msgcmp "$file" "$template" 2>&1); then
    echo "$missing"
    fail "$file lacks messages of $template: run scripts/update-po.sh"
  fi
done

exit $failed

#!/usr/bin/env bash
# Compiles every tracked header on its own, so that each one includes what it uses.
#   tools/check-headers.sh BUILD_DIR
# BUILD_DIR is a configured build (for compile_commands.json and the generated headers); every
# include directory of that build is searched.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/check-headers.sh BUILD_DIR}

mapfile -t includes < <(python3 - "$build/compile_commands.json" <<'EOF'
import json, shlex, sys
flags = set()
for entry in json.load(open(sys.argv[1])):
    words = shlex.split(entry["command"])
    for i, word in enumerate(words):
        if word in ("-I", "-isystem"):
            flags.add(word + words[i + 1])
        elif word.startswith("-I"):
            flags.add(word)
for flag in sorted(flags):
    print(flag)
EOF
)

check() {
  local header=$1
  shift
  printf '#include "%s"\n' "$PWD/$header" |
    c++ -std=c++17 -fsyntax-only -Wall -Wextra -Werror -D_GNU_SOURCE "$@" -x c++ - ||
    { echo "does not compile on its own: $header" >&2; return 1; }
}
export -f check

git ls-files '*.h' | xargs -P "$(nproc)" -I{} bash -c 'check "$@"' _ {} "${includes[@]}"

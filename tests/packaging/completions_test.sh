#!/usr/bin/env bash
# The bash completions offer exactly the options, commands and fault names that the programs'
# own --help texts name: an option added to a program without its completion, or a completion
# of an option that is gone, fails here.
# completions_test.sh SOURCE_DIR CLI PACK UNITSIM
set -uo pipefail
src=$1 cli=$2 pack=$3 unitsim=$4
failures=0 checks=0

# The words that completing the command line WORDS... offers (the last word is the one
# completed), through the completion function FUNCTION.
complete_words() {
    local function=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

# The options a --help text names: words that start with - or -- at the start of a word.
options_in() {
    grep -oE '(^|[ [])--?[a-z][a-z-]*' | sed -E 's/^[ [ ]//' | sort -u
}

expect_same() {
    local what=$1 offered=$2 expected=$3
    checks=$((checks + 1))
    if [[ "$offered" != "$expected" ]]; then
        echo "FAIL: $what"
        diff <(echo "$expected") <(echo "$offered") |
            sed -n 's/^</  expected, not offered:/p; s/^>/  offered, not expected:/p'
        failures=$((failures + 1))
    fi
}

for file in cli/daltoven-flash-cli sim/daltoven-unitsim tools/pack/daltoven-pack; do
    # shellcheck disable=SC1090
    source "$src/$file.bash-completion" || { echo "FAIL: $file does not load"; exit 1; }
done

expect_same "daltoven-flash-cli options" \
    "$(complete_words _daltoven_flash_cli "$cli" --)" "$("$cli" --help | options_in)"

expect_same "daltoven-unitsim options" \
    "$(complete_words _daltoven_unitsim "$unitsim" --)" \
    "$("$unitsim" --help | sed -n '/^  --/p' | options_in)"

# The fault names: the list that follows "--fault NAME[@N]" up to "@N picks".
faults=$("$unitsim" --help | sed -n '/--fault NAME/,/@N picks/p' | tr '\n' ' ' |
    sed -E 's/.*\(repeatable\)://; s/;.*//' | tr ',' '\n' | tr -d ' ' | sort -u)
expect_same "daltoven-unitsim fault names" \
    "$(complete_words _daltoven_unitsim "$unitsim" --fault '')" "$faults"

# The commands: the lines under "Commands:" in the overview.
commands=$( (
    "$pack" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]*\) .*/\1/p'
    echo --help
    echo --version
) | sort -u)
expect_same "daltoven-pack commands" "$(complete_words _daltoven_pack "$pack" '')" "$commands"

for command in $("$pack" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]*\) .*/\1/p'); do
    expect_same "daltoven-pack $command options" \
        "$(complete_words _daltoven_pack "$pack" "$command" -)" \
        "$( ("$pack" "$command" --help | options_in; echo --help) | sort -u)"
done

# Values: files for the options that take one.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
touch "$tmp/release.pkg"
for line in "_daltoven_flash_cli --release" "_daltoven_unitsim --flash-out" \
    "_daltoven_pack stamp" "_daltoven_pack extract x --image"; do
    read -r function words <<<"$line"
    # shellcheck disable=SC2086
    expect_same "$line offers files" \
        "$(complete_words "$function" prog $words "$tmp/rel")" "$tmp/release.pkg"
done

# --opt=value, as bash splits it at the "=" and as one word where "=" is no word break.
expect_same "--image-outside= offers its values" \
    "$(complete_words _daltoven_flash_cli "$cli" --image-outside = '')" "$(printf 'drop\nrefuse')"
expect_same "--image-format=i offers ihex" \
    "$(complete_words _daltoven_flash_cli "$cli" --image-format = i)" "ihex"
expect_same "--image-outside=d as one word" \
    "$(complete_words _daltoven_flash_cli "$cli" --image-outside=d)" "--image-outside=drop"
expect_same "--release= offers files" \
    "$(complete_words _daltoven_flash_cli "$cli" --release = "$tmp/rel")" "$tmp/release.pkg"
expect_same "daltoven-unitsim --fault= offers the faults" \
    "$(complete_words _daltoven_unitsim "$unitsim" --fault = erase-f)" "erase-fail"
expect_same "daltoven-pack extract --image= offers files" \
    "$(complete_words _daltoven_pack "$pack" extract x --image = "$tmp/rel")" "$tmp/release.pkg"

echo "$((checks - failures)) passed, $failures failed"
((failures == 0))

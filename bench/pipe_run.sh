#!/usr/bin/env bash
# Times the whole program in pipe mode with the fast clock, from exec to exit,
# beside `--help` (the cost of starting at all) and a 5 MB answer line, over a
# number of runs taken in turn, and prints a table.
set -euo pipefail
binary=${1:-build/jibester}
runs=${2:-20}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'twenty\r25\r8\r3\r3\rhe\rBob\rgood\rrock\r' >"$scratch/dialogue"
{ head -c 5000000 /dev/zero | tr '\0' 'a'; printf '\r25\r'; } >"$scratch/long-line"

declare -A times
time_once() {  # name, then the command
    local name=$1 start end
    shift
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times[$name]+="$(((end - start) / 1000)) "
}
for ((i = 0; i < runs; i++)); do
    time_once help "$binary" --help
    time_once dialogue "$binary" --fast <"$scratch/dialogue"
    time_once long "$binary" --fast <"$scratch/long-line"
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{ t[NR] = $1 / 1000 } END { printf "%.2f %.2f %.2f", t[1], t[int((NR + 1) / 2)], t[NR] }'; }
printf '| %-44s | %8s | %8s | %8s |\n' "run ($runs each, in turn)" "min ms" "median" "max ms"
printf '|----------------------------------------------|----------|----------|----------|\n'
for row in "help:--help, exec to exit" "dialogue:--fast pipe run of a whole dialogue" "long:--fast with a 5 MB answer line"; do
    read -r low mid high <<<"$(median <<<"${times[${row%%:*}]}")"
    printf '| %-44s | %8s | %8s | %8s |\n' "${row#*:}" "$low" "$mid" "$high"
done
read -r _ help_mid _ <<<"$(median <<<"${times[help]}")"
read -r _ dialogue_mid _ <<<"$(median <<<"${times[dialogue]}")"
awk -v d="$dialogue_mid" -v h="$help_mid" 'BEGIN { printf "\nwhole dialogue / --help (medians): %.2f (target at most 3)\n", d / h }'

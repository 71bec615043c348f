#!/usr/bin/env bash
# Times the whole program in pipe mode with the fast clock, from exec to exit,
# over a number of runs, and prints a table.
set -euo pipefail
binary=${1:-build/jibester}
runs=${2:-20}
answers=$'twenty\r25\r8\r3\r3\rhe\rBob\rgood\rrock\r'
times=()
for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    printf '%s' "$answers" | "$binary" --fast >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk -v runs="$runs" '
    { t[NR] = $1 / 1000 }
    END {
        printf "| %-40s | %8s | %8s | %8s |\n", "run", "min ms", "median", "max ms"
        printf "|------------------------------------------|----------|----------|----------|\n"
        printf "| %-40s | %8.2f | %8.2f | %8.2f |\n", "--fast pipe run, exec to exit (" runs " runs)",
            t[1], t[int((NR + 1) / 2)], t[NR]
    }'

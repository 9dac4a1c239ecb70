#!/usr/bin/env bash
# `lumora-service import` of 10,000 small generated files against `cp -r` of the same tree on
# the same disk, then a re-import of the unchanged tree, and the peak memory at a quarter and
# at the whole of the tree. Goals: first import within 1.5 x cp -r; re-import under 2 s;
# memory flat in the tree's size. Usage: bench/service-import.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
service="$build/service/lumora-service"
files=${BENCH_FILES:-10000}
[[ -x /usr/bin/time ]] || { echo "service-import: /usr/bin/time missing (scripts/setup --bench)"; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# 100 folders two levels deep, small PDF-headed files of 1-8 KB, all different.
make_tree() {  # root count
  python3 - "$1" "$2" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
for i in range(count):
    folder = os.path.join(root, f"年级{i % 10}", f"单元{(i // 10) % 10}")
    os.makedirs(folder, exist_ok=True)
    body = b"%PDF-1.4\n%" + str(i).encode() + b"\n" + os.urandom(rng.randint(1024, 8192))
    with open(os.path.join(folder, f"试卷{i}.pdf"), "wb") as f:
        f.write(body)
PY
}

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# Peak resident memory (KB) and wall time (s) of an import.
run_import() {  # tree data_dir
  /usr/bin/time -f "%M %e" -o "$dir/time.txt" "$service" import "$1" --data-dir "$2" >"$dir/import.out"
  cat "$dir/time.txt"
}

# The data directory made first, so that neither run pays for the demo it starts from.
prepare() {  # data_dir
  mkdir -p "$dir/empty"
  "$service" import "$dir/empty" --data-dir "$1" >/dev/null
}

make_tree "$dir/tree" "$files"
make_tree "$dir/quarter" $((files / 4))
for round in 1 2 3; do prepare "$dir/data$round"; done
prepare "$dir/data-quarter"
sync

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# Interleaved rounds over a tree as warm for both; each side keeps its best of three.
tar cf /dev/null -C "$dir" tree
best_cp="" best_import=""
for round in 1 2 3; do
  rm -rf "$dir/copy"
  a=$(date +%s.%N); cp -r "$dir/tree" "$dir/copy"; sync; b=$(date +%s.%N)
  best_cp=$(min "$best_cp" "$(seconds "$a" "$b")")
  a=$(date +%s.%N); read -r mem_full _ < <(run_import "$dir/tree" "$dir/data$round"); sync; b=$(date +%s.%N)
  grep -q "^added $files," "$dir/import.out" || { echo "service-import: unexpected summary:"; cat "$dir/import.out"; exit 1; }
  best_import=$(min "$best_import" "$(seconds "$a" "$b")")
done
rm -rf "$dir/copy"
first=$best_import

read -r _ again < <(run_import "$dir/tree" "$dir/data1")
grep -q "unchanged $files;" "$dir/import.out" || { echo "service-import: re-import changed something:"; cat "$dir/import.out"; exit 1; }
read -r mem_quarter _ < <(run_import "$dir/quarter" "$dir/data-quarter")

echo "service-import: cp -r of $files files (best of 3) ${best_cp} s"
echo "service-import: first import (best of 3) ${first} s, re-import of the unchanged tree ${again} s"
echo "service-import: peak memory $((mem_quarter / 1024)) MB at $((files / 4)) files, $((mem_full / 1024)) MB at $files files"
awk -v f="$first" -v c="$best_cp" -v r="$again" -v q="$mem_quarter" -v m="$mem_full" 'BEGIN {
  printf "service-import: import/cp ratio %.2f (goal <= 1.5: %s); re-import goal < 2 s: %s; memory ratio full/quarter %.2f\n",
    f / c, (f / c <= 1.5 ? "met" : "NOT met"), (r < 2 ? "met" : "NOT met"), m / q }'

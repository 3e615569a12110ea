#!/usr/bin/env bash
# Frame times of this viewer against VTK's GPU ray caster on the same volume, view and step: the
# nested-shells volume (256^3 unless given), both turning the volume about y in a 700 x 700 view.
# The two programs run alternately, RUNS times each, so a busy machine slows both alike; the
# medians and their ratios are printed per case.
#
# usage: tools/bench_vs_vtk.sh [RUNS] [SIDE]       (defaults 3 and 256)
# With BEFORE=path/to/another/bench_raycast (an older build, say) that one runs in the same
# rounds, alternating with the other two, and gets a column of its own with its ratio to this one.
# It runs in the folder above its own (the source tree of build/bench_raycast), so that it reads
# the shaders of its own tree's res/.
# Needs build/bench_raycast, Debian's /usr/bin/python3 with python3-numpy and python3-vtk9, and
# xvfb-run. The peer and the volume maker live in ../shared/bench (BENCH_DIR overrides).
# tools/bench_table.sh measures the whole comparison (more volumes, VTK's CPU ray caster, two
# cores, loading).
set -euo pipefail
# shellcheck source=tools/bench_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"
root="$bench_root"
runs="${1:-3}"
side="${2:-256}"
py="$bench_py"
ours="$root/build/bench_raycast"
[ -x "$ours" ] || { echo "bench_vs_vtk: build first ($ours missing)" >&2; exit 1; }
"$py" -c "import vtk, numpy" 2>/dev/null || {
    echo "bench_vs_vtk: $py lacks vtk or numpy (apt-get install python3-vtk9 python3-numpy)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
volume="$work/shells$side.dat"
"$py" "$bench_dir/make_shells.py" "$volume" "$side"

# case label | row of bench_raycast | arguments of vtk_peer.py
cases=(
    "compositing, front to back|Compositing, front to back|--mode composite"
    "maximum intensity projection|Maximum intensity projection|--mode mip"
    "averaging|Averaging|--mode average"
    "compositing, front to back, shaded|Compositing, front to back, shaded|--mode composite --light"
)
# Extra rows of bench_raycast reported beside the cases (no peer).
extras=("Turning (compositing, front to back)")

before="${BEFORE:-}"
[ -z "$before" ] || [ -x "$before" ] || { echo "bench_vs_vtk: $before is not executable" >&2; exit 1; }

for ((r = 1; r <= runs; ++r)); do
    [ -z "$before" ] || (cd "$(dirname "$before")/.." && xrun "$before" --frames 20 "$volume") > "$work/before$r.txt"
    (cd "$root" && xrun "$ours" --frames 20 "$volume") > "$work/ours$r.txt"
    for ((c = 0; c < ${#cases[@]}; ++c)); do
        IFS='|' read -r _ _ args <<< "${cases[$c]}"
        # shellcheck disable=SC2086
        xrun "$py" "$bench_dir/vtk_peer.py" "$volume" $args --frames 20 > "$work/vtk$r.$c.txt"
    done
done

printf '%s, %d alternating runs, medians\n\n' "$(head -1 "$work/ours1.txt")" "$runs"
if [ -n "$before" ]; then
    printf '| case | this program | before | this / before | VTK | ratio |\n|---|---|---|---|---|---|\n'
else
    printf '| case | this program | VTK | ratio |\n|---|---|---|---|\n'
fi
for ((c = 0; c < ${#cases[@]}; ++c)); do
    IFS='|' read -r label name _ <<< "${cases[$c]}"
    o=$(for ((r = 1; r <= runs; ++r)); do row "$work/ours$r.txt" "$name"; done | median)
    v=$(for ((r = 1; r <= runs; ++r)); do awk -F': ' '/^frame_ms_mean/ { print $2 }' "$work/vtk$r.$c.txt"; done | median)
    if [ -n "$before" ]; then
        b=$(for ((r = 1; r <= runs; ++r)); do row "$work/before$r.txt" "$name"; done | median)
        printf '| %s | %.1f ms | %.1f ms | %.2fx | %.1f ms | %.2fx |\n' "$label" "$o" "$b" \
            "$(awk -v a="$o" -v b="$b" 'BEGIN { print a / b }')" "$v" "$(awk -v a="$o" -v b="$v" 'BEGIN { print a / b }')"
    else
        printf '| %s | %.1f ms | %.1f ms | %.2fx |\n' "$label" "$o" "$v" "$(awk -v a="$o" -v b="$v" 'BEGIN { print a / b }')"
    fi
done
full=$(for ((r = 1; r <= runs; ++r)); do row "$work/ours$r.txt" "Compositing, front to back"; done | median)
for name in "${extras[@]}"; do
    o=$(for ((r = 1; r <= runs; ++r)); do row "$work/ours$r.txt" "$name"; done | median)
    if [ -n "$before" ]; then
        b=$(for ((r = 1; r <= runs; ++r)); do row "$work/before$r.txt" "$name"; done | median)
        printf '| %s | %.1f ms | %.1f ms | %.2fx | | %.2fx of the full frame |\n' "$name" "$o" "$b" \
            "$(awk -v a="$o" -v b="$b" 'BEGIN { print a / b }')" "$(awk -v a="$o" -v b="$full" 'BEGIN { print a / b }')"
    else
        printf '| %s | %.1f ms | | %.2fx of the full frame |\n' "$name" "$o" "$(awk -v a="$o" -v b="$full" 'BEGIN { print a / b }')"
    fi
done

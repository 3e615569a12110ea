#!/usr/bin/env bash
# The whole comparison in one command: frame times of this viewer against VTK's GPU ray caster
# (vtk_peer.py) and its CPU ray caster (vtk_cpu_peer.py --mapper fixed) on the benchmark volumes,
# on all cores and on two, then the load times of the file formats against numpy and nibabel and
# the page-cache floor, with each program's peak memory per voxel beside them.
#
# usage: tools/bench_table.sh [--volumes shells,phantom,noisy] [--modes composite,mip,average,shaded]
#                             [--cores all,2] [--every] [--formats raw,nii,nrrd,mha,nii.gz]
#                             [--no-loads | --loads-only] [--runs 3] [--frames 20] [--repeats 5]
#                             [--size 700] [--step 0.005] [--two-cores 0,1] [--before BENCH_RAYCAST]
#                             [--cache DIR] [--keep DIR] [--dry-run]
#
# Rows of the frame table: shells 256^3 in every mode, phantom 512^3 compositing and shaded, the
# noisy phantom 512^3 in every mode, all on every core; shells 256^3 in every mode on two cores.
# --volumes, --modes and --cores keep the rows that match; with --every, every combination of them
# is a row. Each run is a process of its own, the volume turning once about y over --frames frames
# (the first, which uploads the volume and builds the program's code, not counted); the three
# programs take turns, row by row, in a different order each round, so the machine's other work
# hits all of them alike; the table gives the medians of --runs rounds.
# Two cores: the program under `taskset -c TWO_CORES` with LP_NUM_THREADS=2 (llvmpipe's threads),
# the CPU peer with --threads 2 as well; the X server stays unpinned.
# Loads: bench_load FILE REPEATS (the best of REPEATS loads) against load_peer.py (numpy for the
# raw format, nibabel for NIfTI; none reads NRRD or MetaImage) and `cat FILE > /dev/null` (zcat
# for .nii.gz) from the page cache, best of REPEATS too, medians of --runs alternating rounds.
# Memory: the peak resident memory of each whole process (/usr/bin/time -v) per voxel; for this
# program's frames also the peak beyond the view without a volume, as bench_raycast reports it.
# --before BENCH_RAYCAST: that build (an older one, say) runs in the same rounds with a column of
# its own; it runs in the folder above its own, to read the shaders of its own tree.
# --cache DIR (default $BENCH_CACHE or /tmp/quarnel-bench): the volumes, made once (1.5 GB in all
# for every row); --keep DIR keeps every run's output there. --dry-run prints the commands only.
#
# Needs build/bench_raycast, build/bench_load, build/make_volumes, xvfb-run, /usr/bin/time (Debian's
# time), and Debian's /usr/bin/python3 with python3-numpy, python3-vtk9 and python3-nibabel. The
# peers and volume makers live in ../shared/bench (BENCH_DIR overrides).
set -euo pipefail
# shellcheck source=tools/bench_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/bench_common.sh"
root="$bench_root"

volumes="shells,phantom,noisy" modes="composite,mip,average,shaded" cores="all,2" every=0
formats="raw,nii,nrrd,mha,nii.gz" frames_part=1 loads_part=1
runs=3 frames=20 repeats=5 size=700 step=0.005 two_cores="0,1" before="" dry=0
cache="${BENCH_CACHE:-/tmp/quarnel-bench}" keep=""
usage() { sed -n '/^# usage:/,/^#$/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --volumes | --modes | --cores | --formats | --runs | --frames | --repeats | --size | --step | --two-cores | \
            --before | --cache | --keep) [ $# -ge 2 ] || usage ;;
    esac
    case "$1" in
        --volumes) volumes="$2"; shift ;;
        --modes) modes="$2"; shift ;;
        --cores) cores="$2"; shift ;;
        --every) every=1 ;;
        --formats) formats="$2"; shift ;;
        --no-loads) loads_part=0 ;;
        --loads-only) frames_part=0 ;;
        --runs) runs="$2"; shift ;;
        --frames) frames="$2"; shift ;;
        --repeats) repeats="$2"; shift ;;
        --size) size="$2"; shift ;;
        --step) step="$2"; shift ;;
        --two-cores) two_cores="$2"; shift ;;
        --before) before="$2"; shift ;;
        --cache) cache="$2"; shift ;;
        --keep) keep="$2"; shift ;;
        --dry-run) dry=1 ;;
        *) usage ;;
    esac
    shift
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$frames" =~ ^[1-9][0-9]*$ && "$repeats" =~ ^[1-9][0-9]*$ ]] || usage
in_list() { [[ ",$2," == *",$1,"* ]]; }
for v in ${volumes//,/ }; do in_list "$v" "shells,phantom,noisy" || usage; done
for m in ${modes//,/ }; do in_list "$m" "composite,mip,average,shaded" || usage; done
for c in ${cores//,/ }; do in_list "$c" "all,2" || usage; done
for f in ${formats//,/ }; do in_list "$f" "raw,nii,nrrd,mha,nii.gz" || usage; done

if [ "$dry" = 0 ]; then
    for tool in bench_raycast bench_load make_volumes; do
        [ -x "$root/build/$tool" ] || { echo "bench_table: build first ($root/build/$tool missing)" >&2; exit 1; }
    done
    [ -x /usr/bin/time ] || { echo "bench_table: /usr/bin/time missing (apt-get install time)" >&2; exit 1; }
    [ -z "$before" ] || [ -x "$before" ] || { echo "bench_table: $before is not executable" >&2; exit 1; }
    need_python_modules numpy
    [ "$frames_part" = 0 ] || need_python_modules vtk
    [ "$loads_part" = 0 ] || need_python_modules nibabel
fi
ncores=$(nproc)

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    work="$(cd "$keep" && pwd)"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi

# ---- the rows of the frame table: volume:cores:mode
table_rows=()
for m in composite mip average shaded; do table_rows+=("shells:all:$m"); done
for m in composite shaded; do table_rows+=("phantom:all:$m"); done
for m in composite mip average shaded; do table_rows+=("noisy:all:$m"); done
for m in composite mip average shaded; do table_rows+=("shells:2:$m"); done
rows=()
if [ "$every" = 1 ]; then
    for c in ${cores//,/ }; do for v in ${volumes//,/ }; do for m in ${modes//,/ }; do
        rows+=("$v:$c:$m")
    done; done; done
else
    for r in "${table_rows[@]}"; do
        IFS=: read -r v c m <<< "$r"
        in_list "$v" "$volumes" && in_list "$c" "$cores" && in_list "$m" "$modes" && rows+=("$r")
    done
fi
[ "$frames_part" = 1 ] || rows=()

volume_name() { case "$1" in shells) echo shells256 ;; phantom) echo phantom512 ;; noisy) echo noisy512 ;; esac; }
volume_label() { case "$1" in shells) echo "shells 256^3" ;; phantom) echo "phantom 512^3" ;; noisy) echo "noisy phantom 512^3 (CT-like)" ;; esac; }
case_name() {
    case "$1" in
        composite) echo "Compositing, front to back" ;; mip) echo "Maximum intensity projection" ;;
        average) echo "Averaging" ;; shaded) echo "Compositing, front to back, shaded" ;;
    esac
}
mode_label() { case "$1" in composite) echo compositing ;; mip) echo MIP ;; average) echo averaging ;; shaded) echo shaded ;; esac; }
vtk_args() { case "$1" in composite) echo "--mode composite" ;; mip) echo "--mode mip" ;; average) echo "--mode average" ;; shaded) echo "--mode composite --light" ;; esac; }
# The goal of a row, as a ratio to the best peer: the shells on all cores and two, the noisy
# phantom on all cores; none for the others.
goal_of() { case "$1" in shells:* | noisy:all:*) echo 0.5 ;; *) echo "" ;; esac; }

# Does a program take part in a row? The CPU caster has no averaging; the refinement of the still
# view is timed on the shells' compositing row on every core.
refined_row="shells:all:composite"
takes_part() {
    case "$1" in
        cpu) [ "$2" != average ] ;;
        refine) [ "$3" = "$refined_row" ] ;;
        *) true ;;
    esac
}

loads=()
# A volume's path in the cache, made there first unless the commands are only printed.
volume_at() {
    if [ "$dry" = 1 ]; then
        case "$1" in *.*) echo "$cache/$1" ;; *) echo "$cache/$1.dat" ;; esac
    else
        bench_volume "$1" "$cache"
    fi
}
note_load() { loads+=("$(load1)"); }

# run_frames KIND ROW ROUND: one run of one program, its output in $work/ROW.KIND.ROUND.txt and
# its /usr/bin/time -v report beside it (.mem).
run_frames() {
    local kind="$1" rowid="$2" round="$3" v c m file out pin=()
    IFS=: read -r v c m <<< "$rowid"
    file="$(volume_at "$(volume_name "$v")")"
    out="$work/${rowid//:/.}.$kind.$round"
    [ "$c" = all ] || pin=(taskset -c "$two_cores" env LP_NUM_THREADS=2)
    local cmd=()
    case "$kind" in
        ours) cmd=("$root/build/bench_raycast" --frames "$frames" --size "$size" --step "$step" --case "$(case_name "$m")" "$file") ;;
        refine) cmd=("$root/build/bench_raycast" --refine --frames 5 --size "$size" --step "$step" --case "$(case_name "$m")" "$file") ;;
        before) cmd=("$before" --frames "$frames" --size "$size" --step "$step" --case "$(case_name "$m")" "$file") ;;
        gpu) read -ra a <<< "$(vtk_args "$m")"
             cmd=("$bench_py" "$bench_dir/vtk_peer.py" "$file" "${a[@]}" --frames "$frames" --size "$size" --step "$step") ;;
        cpu) read -ra a <<< "$(vtk_args "$m")"
             cmd=("$bench_py" "$bench_dir/vtk_cpu_peer.py" "$file" --mapper fixed "${a[@]}" --frames "$frames" --size "$size" --step "$step")
             [ "$c" = all ] || cmd+=(--threads 2) ;;
    esac
    local dir="$root"
    [ "$kind" != before ] || dir="$(dirname "$before")/.."
    if [ "$dry" = 1 ]; then
        echo "(cd $dir && xvfb-run -a -s \"-screen 0 1600x1200x24\" $(printf '%q ' "${pin[@]}" /usr/bin/time -v -o "$out.mem" "${cmd[@]}")) > $out.txt"
        return
    fi
    note_load
    (cd "$dir" && xrun "${pin[@]}" /usr/bin/time -v -o "$out.mem" "${cmd[@]}") > "$out.txt" ||
        echo "bench_table: a run failed: ${cmd[*]} (output in $out.txt)" >&2
}

# The ms per frame of one run.
frame_ms() {
    local kind="$1" rowid="$2" round="$3" m out
    m="${rowid##*:}"
    out="$work/${rowid//:/.}.$kind.$round.txt"
    [ -s "$out" ] || return 0
    case "$kind" in
        ours | before) row "$out" "$(case_name "$m")" ;;
        *) awk -F': ' '/^frame_ms_mean/ { print $2 }' "$out" ;;
    esac
}

# Field 1 (the frames) or 2 (the total ms) of a refinement run's line "  <case>  N x MS ms = TOTAL ms".
refined() {
    sed -n "s/^  .* \\([0-9.][0-9.]*\\) x [0-9.]* ms = \\([0-9.]*\\) ms\\(,.*\\)\\{0,1\\}\$/\\$2/p" \
        "$work/${refined_row//:/.}.refine.$1.txt" 2>/dev/null
}

# A time with one decimal, nothing for nothing.
ms1() { awk -v x="$1" 'BEGIN { if (x != "") printf "%.1f", x }'; }

# Bytes per voxel of a run's whole process at its peak.
whole_bpv() {
    local kib voxels="$2"
    kib="$(max_rss_kib "$1.mem")"
    [ -n "$kib" ] && awk -v k="$kib" -v n="$voxels" 'BEGIN { printf "%.2f\n", k * 1024 / n }'
}

# This program's peak beyond the view without a volume per voxel, from bench_raycast's memory lines:
# the empty view is the loading peak less its figure beyond it.
beyond_bpv() {
    awk '/^volume [0-9]+x[0-9]+x[0-9]+/ { split($2, s, "x"); n = s[1] * s[2] * s[3] }
         /peak while rendering \(VmHWM\)/ { for (i = 1; i <= NF; ++i) if ($i == "(VmHWM)") render = $(i + 1) }
         /peak while loading and uploading/ { load = $7; per = $9 }
         END { if (n > 0 && load != "") { empty = load - per * n / 1048576; peak = render > load ? render : load;
                                          printf "%.2f\n", (peak - empty) * 1048576 / n } }' "$1"
}

frames_table() {
    local kinds=(ours gpu cpu)
    [ -z "$before" ] || kinds=(ours before gpu cpu)
    local start_load end_load started ended
    start_load="$(load1)"; started="$(date -u '+%Y-%m-%d %H:%M UTC')"
    local r i k rowid
    for ((r = 1; r <= runs; ++r)); do
        for rowid in "${rows[@]}"; do
            # A different program starts each round.
            for ((i = 0; i < ${#kinds[@]}; ++i)); do
                k="${kinds[$(((i + r - 1) % ${#kinds[@]}))]}"
                takes_part "$k" "${rowid##*:}" "$rowid" || continue
                run_frames "$k" "$rowid" "$r"
                # The refinement right after the full frames it is counted in, so that both meet the
                # same load.
                if [ "$k" = ours ] && takes_part refine "${rowid##*:}" "$rowid"; then
                    run_frames refine "$rowid" "$r"
                fi
            done
        done
    done
    [ "$dry" = 0 ] || return 0
    end_load="$(load1)"; ended="$(date -u '+%H:%M UTC')"

    printf '\n### Frames: ms per frame, %d x %d, step %s, %d frames a run, medians of %d alternating runs\n\n' \
        "$size" "$size" "$step" "$frames" "$runs"
    printf '%s to %s, %d cores, load average (1 min) %s at the start, %s at the end, %s to %s before the runs (median %s)\n\n' \
        "$started" "$ended" "$ncores" "$start_load" "$end_load" \
        "$(printf '%s\n' "${loads[@]}" | sort -g | head -1)" "$(printf '%s\n' "${loads[@]}" | sort -g | tail -1)" \
        "$(printf '%s\n' "${loads[@]}" | median)"
    if [ -n "$before" ]; then
        printf '| volume, cores | mode | this program | before | this / before | VTK GPU | VTK CPU | ratio to the best | goal |\n|---|---|---|---|---|---|---|---|---|\n'
    else
        printf '| volume, cores | mode | this program | VTK GPU | VTK CPU | ratio to the best | goal |\n|---|---|---|---|---|---|---|\n'
    fi
    local last="" v c m label o b g p best q goal met mem_rows=() full_frame=""
    for rowid in "${rows[@]}"; do
        IFS=: read -r v c m <<< "$rowid"
        label="$(volume_label "$v"), $([ "$c" = all ] && echo "$ncores" || echo 2)"
        [ "$label" != "$last" ] || label=""
        last="$(volume_label "$v"), $([ "$c" = all ] && echo "$ncores" || echo 2)"
        o=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do frame_ms ours "$rowid" "$r"; done | median)")
        g=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do frame_ms gpu "$rowid" "$r"; done | median)")
        p=""
        takes_part cpu "$m" "$rowid" && p=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do frame_ms cpu "$rowid" "$r"; done | median)")
        best=$(printf '%s\n%s\n' "$g" "$p" | awk 'NF' | sort -g | head -1)
        q="$(ratio "$o" "$best")"
        goal="$(goal_of "$rowid")"
        met=""
        [ -z "$goal" ] || [ -z "$q" ] || met="<= ${goal}x: $(awk -v q="$q" -v g="$goal" 'BEGIN { print (q <= g) ? "met" : "not met" }')"
        local cpu_cell="${p:-?}"
        takes_part cpu "$m" "$rowid" || cpu_cell="(has none)"
        if [ -n "$before" ]; then
            b=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do frame_ms before "$rowid" "$r"; done | median)")
            printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$(mode_label "$m")" "${o:-?}" "${b:-?}" \
                "$(ratio "$o" "$b")" "${g:-?}" "$cpu_cell" "${q:-?}" "$met"
        else
            printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$label" "$(mode_label "$m")" "${o:-?}" "${g:-?}" "$cpu_cell" "${q:-?}" "$met"
        fi
        [ "$v" = shells ] || mem_rows+=("$rowid")
        [ "$rowid" != "$refined_row" ] || full_frame="$o"
    done

    if [ -n "$full_frame" ]; then
        # bench_raycast --refine: "  <case>  N x MS ms = TOTAL ms", the time until the picture is complete;
        # in full frames of the run just before it (the median of those ratios).
        local counts totals fulls
        counts=$(for ((r = 1; r <= runs; ++r)); do refined "$r" 1; done | median)
        totals=$(for ((r = 1; r <= runs; ++r)); do refined "$r" 2; done | median)
        fulls=$(for ((r = 1; r <= runs; ++r)); do ratio "$(refined "$r" 2)" "$(frame_ms ours "$refined_row" "$r")"; echo; done | median)
        fulls="$(ratio "$fulls" 1)"
        printf '\nRefinement of the still view, shells 256^3 compositing, %d cores: complete after %s ms (%s frames), %s full frames (each against the full frame of its round); goal <= 8: %s\n' \
            "$ncores" "${totals:-?}" "${counts:-?}" "${fulls:-?}" \
            "$(awk -v q="$fulls" 'BEGIN { print (q != "" && q <= 8) ? "met" : "not met" }')"
    fi

    [ ${#mem_rows[@]} -gt 0 ] || return 0
    local n=$((512 * 512 * 512))
    printf '\n### Peak memory of the frame runs at 512^3, bytes per voxel (medians of the runs)\n\n'
    printf '| volume, cores | mode | this program, whole process | this program, beyond the empty view | VTK GPU, whole process | VTK CPU, whole process |\n|---|---|---|---|---|---|\n'
    for rowid in "${mem_rows[@]}"; do
        IFS=: read -r v c m <<< "$rowid"
        local wo bo wg wc
        wo=$(for ((r = 1; r <= runs; ++r)); do whole_bpv "$work/${rowid//:/.}.ours.$r" "$n"; done | median)
        bo=$(for ((r = 1; r <= runs; ++r)); do beyond_bpv "$work/${rowid//:/.}.ours.$r.txt"; done | median)
        wg=$(for ((r = 1; r <= runs; ++r)); do whole_bpv "$work/${rowid//:/.}.gpu.$r" "$n"; done | median)
        wc="(has none)"
        takes_part cpu "$m" "$rowid" && wc=$(for ((r = 1; r <= runs; ++r)); do whole_bpv "$work/${rowid//:/.}.cpu.$r" "$n"; done | median)
        printf '| %s, %s | %s | %s | %s | %s | %s |\n' "$(volume_label "$v")" "$([ "$c" = all ] && echo "$ncores" || echo 2)" \
            "$(mode_label "$m")" "${wo:-?}" "${bo:-?}" "${wg:-?}" "${wc:-?}"
    done
}

# ---- loading
format_file() { case "$1" in raw) echo phantom512 ;; nii) echo phantom512.nii ;; nrrd) echo phantom512.nrrd ;; mha) echo phantom512.mha ;; nii.gz) echo noisy512.nii.gz ;; esac; }
format_label() { case "$1" in raw) echo "raw" ;; nii.gz) echo ".nii.gz (noisy, $(($(stat -c %s "$2") / 1000000)) MB)" ;; *) echo ".$1" ;; esac; }
format_peer() { case "$1" in raw) echo numpy ;; nii | nii.gz) echo nibabel ;; *) echo "" ;; esac; }

# The best of REPEATS times of reading a file through cat (zcat for gzip) into /dev/null, in ms.
floor_ms() {
    local file="$1" best="" t0 t1 ms i reader=cat
    [[ "$file" != *.gz ]] || reader="zcat"
    for ((i = 0; i < repeats; ++i)); do
        t0=$(date +%s%N); "$reader" "$file" > /dev/null; t1=$(date +%s%N)
        ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
        best=$(printf '%s\n%s\n' "$best" "$ms" | awk 'NF' | sort -g | head -1)
    done
    echo "$best"
}

run_load() {
    local kind="$1" fmt="$2" round="$3" file out peer
    file="$(volume_at "$(format_file "$fmt")")"
    out="$work/load.$fmt.$kind.$round"
    peer="$(format_peer "$fmt")"
    if [ "$dry" = 1 ]; then
        case "$kind" in
            ours) echo "/usr/bin/time -v -o $out.mem $root/build/bench_load $file $repeats > $out.txt" ;;
            peer) [ -z "$peer" ] || echo "/usr/bin/time -v -o $out.mem $bench_py $bench_dir/load_peer.py $peer $file $repeats > $out.txt" ;;
            floor) echo "best of $repeats: $([[ "$file" == *.gz ]] && echo zcat || echo cat) $file > /dev/null" ;;
        esac
        return
    fi
    note_load
    case "$kind" in
        ours) /usr/bin/time -v -o "$out.mem" "$root/build/bench_load" "$file" "$repeats" > "$out.txt" 2>&1 ||
                  echo "bench_table: bench_load failed on $file (output in $out.txt)" >&2 ;;
        peer) [ -z "$peer" ] || /usr/bin/time -v -o "$out.mem" "$bench_py" "$bench_dir/load_peer.py" "$peer" "$file" "$repeats" > "$out.txt" 2>&1 ||
                  echo "bench_table: load_peer.py failed on $file (output in $out.txt)" >&2 ;;
        floor) echo "best $(floor_ms "$file") ms" > "$out.txt" ;;
    esac
}

loads_table() {
    local fmts kinds=(ours peer floor) r i k f
    IFS=, read -ra fmts <<< "$formats"
    local start_load end_load started ended
    loads=()
    start_load="$(load1)"; started="$(date -u '+%Y-%m-%d %H:%M UTC')"
    for ((r = 1; r <= runs; ++r)); do
        for f in "${fmts[@]}"; do
            for ((i = 0; i < 3; ++i)); do
                k="${kinds[$(((i + r - 1) % 3))]}"
                run_load "$k" "$f" "$r"
            done
        done
    done
    [ "$dry" = 0 ] || return 0
    end_load="$(load1)"; ended="$(date -u '+%H:%M UTC')"
    printf '\n### Loading 512^3 uint16: best of %d loads, medians of %d alternating rounds; peak memory of the whole process per voxel\n\n' \
        "$repeats" "$runs"
    printf '%s to %s, %d cores, load average (1 min) %s at the start, %s at the end, %s to %s before the runs (median %s)\n\n' \
        "$started" "$ended" "$ncores" "$start_load" "$end_load" \
        "$(printf '%s\n' "${loads[@]}" | sort -g | head -1)" "$(printf '%s\n' "${loads[@]}" | sort -g | tail -1)" \
        "$(printf '%s\n' "${loads[@]}" | median)"
    printf '| file | this program | B/voxel | peer | B/voxel | floor | this / floor | this / peer | this / raw | goal |\n|---|---|---|---|---|---|---|---|---|---|\n'
    local n=$((512 * 512 * 512)) raw_ms=""
    for f in "${fmts[@]}"; do
        local file o p fl om pm peer goal=""
        file="$(bench_volume "$(format_file "$f")" "$cache")"
        peer="$(format_peer "$f")"
        o=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do best_ms "$work/load.$f.ours.$r.txt"; done | median)")
        om=$(for ((r = 1; r <= runs; ++r)); do whole_bpv "$work/load.$f.ours.$r" "$n"; done | median)
        p="" pm=""
        if [ -n "$peer" ]; then
            p=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do best_ms "$work/load.$f.peer.$r.txt"; done | median)")
            pm=$(for ((r = 1; r <= runs; ++r)); do whole_bpv "$work/load.$f.peer.$r" "$n"; done | median)
        fi
        fl=$(ms1 "$(for ((r = 1; r <= runs; ++r)); do best_ms "$work/load.$f.floor.$r.txt"; done | median)")
        [ "$f" != raw ] || raw_ms="$o"
        local to_raw=""
        [ "$f" = raw ] || [ "$f" = nii.gz ] || to_raw="$(ratio "$o" "$raw_ms")"
        local yes='BEGIN { print (q == "") ? "?" : (q <= g) ? "met" : "not met" }'
        case "$f" in
            raw) goal="<= 2x floor: $(awk -v q="$(ratio "$o" "$fl")" -v g=2 "$yes")" ;;
            nii) goal="<= 1.2x raw: $(awk -v q="$to_raw" -v g=1.2 "$yes"); <= nibabel: $(awk -v q="$(ratio "$o" "$p")" -v g=1 "$yes")" ;;
            nrrd | mha) goal="<= 1.2x raw: $(awk -v q="$to_raw" -v g=1.2 "$yes")" ;;
            nii.gz) goal="<= 0.35x nibabel: $(awk -v q="$(ratio "$o" "$p")" -v g=0.35 "$yes")" ;;
        esac
        printf '| %s | %s ms | %s | %s | %s | %s ms%s | %s | %s | %s | %s |\n' "$(format_label "$f" "$file")" "${o:-?}" "${om:-?}" \
            "$([ -n "$peer" ] && echo "$peer ${p:-?} ms" || echo "-")" "${pm:--}" "${fl:-?}" \
            "$([[ "$f" == *.gz ]] && echo " (zcat)" || echo "")" "$(ratio "$o" "$fl")" "$(ratio "$o" "$p")" "$to_raw" "$goal"
    done
}

# The volumes first, so that their making is not measured and a missing tool shows at once.
if [ "$dry" = 0 ]; then
    for rowid in "${rows[@]}"; do
        v="${rowid%%:*}"
        bench_volume "$(volume_name "$v")" "$cache" > /dev/null
    done
    if [ "$loads_part" = 1 ]; then
        for f in ${formats//,/ }; do bench_volume "$(format_file "$f")" "$cache" > /dev/null; done
    fi
fi

t_start=$(date +%s)
[ "$dry" = 0 ] || echo "# frames"
if [ ${#rows[@]} -gt 0 ]; then frames_table; fi
[ "$dry" = 0 ] || echo "# loads"
if [ "$loads_part" = 1 ]; then loads_table; fi
[ "$dry" = 1 ] || printf '\n(the measurements took %d s; volumes in %s)\n' "$(($(date +%s) - t_start))" "$cache"

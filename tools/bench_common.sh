# Shared by the benchmark scripts beside it (sourced, not run): where the peers live, running
# under Xvfb, reading the programs' outputs, medians, and the benchmark volumes made once into a
# cache folder.
# shellcheck shell=bash

bench_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bench_dir="${BENCH_DIR:-$bench_root/../shared/bench}"
[ -d "$bench_dir" ] || bench_dir=/work/shared/bench
bench_py=/usr/bin/python3

# Runs a command under its own X server; the server prints nothing worth keeping.
xrun() { xvfb-run -a -s "-screen 0 1600x1200x24" "$@" 2>/dev/null; }

# The value of a bench_raycast row: the first number after its name.
row() { awk -v name="$2" 'index($0, name) == 1 { rest = substr($0, length(name) + 1); split(rest, f, " "); print f[1]; exit }' "$1"; }

# The median of the numbers on standard input, one a line; nothing for no numbers.
median() { sort -g | awk 'NF { v[++n] = $1 } END { if (n == 0) exit; if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }'; }

# a / b, or nothing when either is missing or b is 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "" && b != "" && b + 0 != 0) printf "%.2f", a / b }'; }

# The one-minute load average now.
load1() { cut -d' ' -f1 /proc/loadavg; }

# The peak resident memory in KiB from a file written by /usr/bin/time -v.
max_rss_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1" 2>/dev/null; }

# The best time in ms from the output of bench_load or load_peer.py ("... best 123.4 ms ...").
best_ms() { sed -n 's/.*best \([0-9.e+]*\) ms.*/\1/p' "$1" | head -1; }

need_python_modules() {
    local m
    for m in "$@"; do
        "$bench_py" -c "import $m" 2>/dev/null || {
            echo "$(basename "$0"): $bench_py lacks $m (Debian: apt-get install python3-${m/vtk/vtk9})" >&2
            return 1
        }
    done
}

# bench_volume NAME CACHE: the path of a benchmark volume in CACHE, made there the first time.
# The names: shells256 (nested shells, make_shells.py), phantom512 (make_volumes' Shepp-Logan),
# noisy512 (phantom512 with Gaussian noise of 30 raw levels, make_noisy.py), all in the raw
# format (.dat); phantom512.nii (make_volumes), phantom512.nrrd and phantom512.mha (the raw
# file's samples behind a header of the format), noisy512.nii.gz (gzip -6 of a NIfTI of noisy512).
# A volume is written beside its place and moved there when complete, so that an interrupted
# run never leaves a part of a file to be measured later.
# The samples of a raw-format file (all but its 6 bytes of sides) appended to another file in
# large writes: the page cache then holds it in large pieces, and reads it back as fast as the
# other formats' files (written in small pieces it read back a third slower).
append_samples() {
    dd if="$1" of="$2" bs=16M iflag=skip_bytes skip=6 oflag=append conv=notrunc status=none
}

bench_volume() {
    local name="$1" cache="$2" file tmp
    case "$name" in
        *.*) file="$cache/$name" ;;
        *) file="$cache/$name.dat" ;;
    esac
    if [ -s "$file" ]; then
        echo "$file"
        return
    fi
    mkdir -p "$cache"
    tmp="$file.part"
    local side="${name%%.*}"; side="${side//[^0-9]/}"
    case "$name" in
        shells[0-9]*)
            "$bench_py" "$bench_dir/make_shells.py" "$tmp" "$side" >&2 ;;
        phantom[0-9]*.nii)
            "$bench_root/build/make_volumes" phantom "$tmp.nii" "$side" >&2 && mv "$tmp.nii" "$tmp" ;;
        phantom[0-9]*.nrrd)
            local raw; raw="$(bench_volume "phantom$side" "$cache")" || return 1
            printf 'NRRD0004\ntype: uint16\ndimension: 3\nsizes: %d %d %d\nspacings: 1 1 1\nencoding: raw\nendian: little\n\n' \
                "$side" "$side" "$side" > "$tmp"
            append_samples "$raw" "$tmp" ;;
        phantom[0-9]*.mha)
            local raw; raw="$(bench_volume "phantom$side" "$cache")" || return 1
            printf 'ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\nElementSpacing = 1 1 1\nDimSize = %d %d %d\nElementType = MET_USHORT\nElementDataFile = LOCAL\n' \
                "$side" "$side" "$side" > "$tmp"
            append_samples "$raw" "$tmp" ;;
        phantom[0-9]*)
            "$bench_root/build/make_volumes" phantom "$tmp" "$side" >&2 ;;
        noisy[0-9]*.nii.gz)
            # make_volumes' NIfTI header for the same sides (352 bytes, no scaling), the noisy samples
            # behind it, compressed as one gzip member.
            local noisy nifti; noisy="$(bench_volume "noisy$side" "$cache")" || return 1
            nifti="$(bench_volume "phantom$side.nii" "$cache")" || return 1
            { head -c 352 "$nifti"; tail -c +7 "$noisy"; } | gzip -6 > "$tmp" ;;
        noisy[0-9]*)
            local clean; clean="$(bench_volume "phantom$side" "$cache")" || return 1
            "$bench_py" "$bench_dir/make_noisy.py" "$clean" "$tmp" >&2 ;;
        *)
            echo "bench_volume: no volume called $name" >&2
            return 1 ;;
    esac || { rm -f "$tmp"; echo "bench_volume: making $name failed" >&2; return 1; }
    mv "$tmp" "$file"
    echo "$file"
}

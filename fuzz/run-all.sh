#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs every one from its seed corpus for
# $1 seconds (default 20). Any crash, leak, sanitizer finding or broken property fails
# the run; the input that did it is left in build-fuzz/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}

# Every target with the longest input worth trying: enough for the longest texts each
# parser holds (201 file names, an over-long entry and its continuation, three
# 80-character texts, a tail past its 126-character limit) and a little more. The
# targets whose texts depend on the capacities run a second time under the host's
# (VORN_LIMITS=host: 4,095-character texts, a 16,383-character command).
targets=(
    command_line:1024
    entry_reader:1024
    template_expansion:256
    command_characters:256
    script_splitter:512
    pipeline_splitter:512
    stage_parser:512
    split_tail:256
    job_log:1024
    command_line:20000:host
    entry_reader:12000:host
    template_expansion:12400:host
)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build="build-fuzz/fuzz"
mkdir -p "$build/artifacts"
failed=()
for entry in "${targets[@]}"; do
    IFS=: read -r name max_len limits <<<"$entry"
    # The label names the run: the target, and "-host" for the host's capacities.
    label=$name${limits:+-$limits}
    # New inputs go to a corpus of the build tree; the checked-in seeds stay as they are.
    corpus="$build/corpus/$label"
    log="$build/$label.log"
    mkdir -p "$corpus"
    # -close_fd_mask=3 silences the program's own messages (the help text, complaints);
    # the fuzzer's reports still reach the log.
    if VORN_LIMITS=$limits "$build/${name}_fuzz" -max_total_time="$seconds" \
        -max_len="$max_len" -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$label-" \
        "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $label: ${runs:-?} runs, nothing found"
    else
        echo "fuzz: $label: FAILED, see $log" >&2
        grep -a -A40 -m1 -E 'property broken|ERROR:|runtime error' "$log" >&2 || tail -40 "$log" >&2
        failed+=("$label")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz: all targets passed"

#!/usr/bin/env bash
# Runs every benchmark program that makes a folder of its own run, opens the frame channel or plays
# the simulated camera, all at once, as a user runs them beside a call: with an empty temporary
# folder and object folder that stand for the user's, and with the user's VANTISOL_CAMERA_SCENARIO
# naming a missing file. Each program ends in every way it can: briefly and normally; by --help and
# by a refused output file (the benchmark library's exit()); by SIGINT to its process group (a
# terminal's Ctrl-C) and by SIGTERM to it alone once it is under way; on a scenario that cannot be
# written (no file may grow); and without an X display (Qt's abort()). The test fails when a run ends otherwise, or leaves anything in
# either folder (a channel object, a file at a name of its choosing, its own folder) or a process of
# it running. The first program also runs without a usable temporary folder: one error line and
# exit status 2. A fixed name under /tmp cannot be seen from outside a program, so no source below
# SOURCES may name one.
#   own_folder_test.sh SOURCES BINARIES   (the bench folders of the sources and of the build)
set -uo pipefail
sources="$1"
binaries="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Per program: its brief arguments; arguments that keep it running until a signal comes; and what
# its folder holds once it is under way, with its other processes started (a pattern; empty for the
# folder alone).
server=run/vantisol/instance.Vantisol_Server_mutex
client=run/vantisol/instance.Vantisol_Client_mutex
programs=(
  "channel|--benchmark_min_time=0.01|--benchmark_min_time=5|$server"
  "plugin_interface|--benchmark_min_time=0.01|--benchmark_min_time=5|$client"
  "camera|--benchmark_filter=BM_RuntimeFrame|--benchmark_filter=BM_RuntimeFrame|scenario.json"
  "segmentation|--benchmark_filter=BM_GetThreshold|--benchmark_filter=BM_GetThreshold|scenario.json"
  "opengl|--benchmark_filter=BM_TextureUpload --benchmark_min_time=0.01|--benchmark_min_time=5|"
  "framing|--benchmark_filter=BM_FaceCropper/faces:1/motion:0 --benchmark_min_time=0.01|--benchmark_min_time=5|"
  "face_renderer|1|1|scenario.json"
  "pipeline|--frames 1|--frames 1|$client"
  "program|0 1|0 1|$client"
  "reset|1 default|1 effects|$client"
  "virtual_cam|||vantisol_started.txt"
)

status=0
if grep -rn --include='*.cc' --include='*.h' '"/tmp' "$sources"; then
  echo "a fixed name under /tmp (above): use the run's own folder (bench_folder.h)"
  status=1
fi
listed=" "
for entry in "${programs[@]}"; do listed+="${entry%%|*} "; done
for folder in "$sources"/*/; do
  name="$(basename "$folder")"
  if { grep -qsE 'bench_folder\.h|SharedMemoryImage|PluginInterface|MainWindow|VantisolClient|CameraRealSense|SimulatedFrames|SetScenario' "$folder"*.cc ||
       grep -qs gl_benchmark_main "$folder"CMakeLists.txt; } && [[ "$listed" != *" $name "* ]]; then
    echo "bench_$name makes a folder of its own run, opens the channel or plays the camera: not run here"
    status=1
  fi
done

# What a run left: a line per file in the stand-ins for the user's folders, and per process still
# running with them in its environment after a while (the stand-in program ends 5 s after its
# client). Those are ended.
Left() {
  local row="$1" living end=$((SECONDS + 20))
  for (( ; ; )); do
    # Unreadable files (processes of others, or gone meanwhile) make grep's status 2.
    living="$(grep -lsF -- "$row/" /proc/[0-9]*/environ)"
    [ -n "$living" ] && [ "$SECONDS" -lt "$end" ] || break
    sleep 0.2
  done
  (cd "$row" && find tmp run -mindepth 1 | sort)
  for file in $living; do
    local pid="${file#/proc/}"
    pid="${pid%/environ}"
    echo "running: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
    kill -KILL "$pid" 2>/dev/null
  done
}

# Runs PROGRAM's rows one after another; its report goes to $scratch/NAME.report.
RunProgram() {
  local name="$1" brief="$2" long="$3" mark="$4"
  local program="$binaries/$name/bench_$name" report="$scratch/$name.report"
  local -a rows=("normal")
  grep -qs 'BENCHMARK(' "$sources/$name/"*.cc && rows+=("help" "refused output")
  rows+=("INT" "TERM")
  grep -qs 'SetScenario(' "$sources/$name/"*.cc && rows+=("scenario")
  if grep -qsE 'Q(Gui)?Application ' "$sources/$name/"*.cc ||
     grep -qs gl_benchmark_main "$sources/$name/CMakeLists.txt"; then
    rows+=("no display")
  fi
  local index=0
  for kind in "${rows[@]}"; do
    local row="$scratch/$name/$((index++))"
    mkdir -p "$row"
    mkdir -m 700 "$row/tmp" "$row/run"
    local -a environment=("TMPDIR=$row/tmp" "XDG_RUNTIME_DIR=$row/run"
                          "VANTISOL_CAMERA_SCENARIO=$row/missing.json")
    [ "$kind" = "no display" ] &&
      environment=(-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "${environment[@]}")
    local -a words
    local code expected=0 expected_text="" problem=""
    case "$kind" in
      normal | scenario | help | "refused output" | "no display")
        read -ra words <<<"$brief"
        case "$kind" in
          help) words=(--help) ;;
          "refused output")
            words+=("--benchmark_out=$row/missing/out.json")
            expected=1
            expected_text="invalid file name: '$row/missing/out.json'"
            ;;
          scenario)
            expected=2
            expected_text="bench_$name: cannot write the scenario file $row/tmp/vantisol-[^/]*/scenario.json: File too large"
            ;;
          # Qt's abort().
          "no display")
            expected=any
            expected_text=".*could not connect to display.*"
            ;;
        esac
        local -a shell=()
        [ "$kind" = scenario ] && shell=(bash -c "ulimit -f 0 && trap '' XFSZ && exec \"\$@\"" bash)
        # A program whose processes miss each other's channel would wait for good: status 124.
        # Through a pipe: under the file size limit no file takes the error line.
        env "${environment[@]}" timeout 120 "${shell[@]}" "$program" "${words[@]}" 2>&1 |
          cat >"$row/output"
        code=${PIPESTATUS[0]}
        ;;
      INT | TERM)
        read -ra words <<<"$long"
        env "${environment[@]}" timeout 120 "$program" "${words[@]}" >"$row/output" 2>&1 &
        local runner=$! end=$((SECONDS + 120)) made=""
        # Signalled once its folder holds what shows it under way.
        until made="$(compgen -G "$row/tmp/vantisol-*")" &&
              { [ -z "$mark" ] || compgen -G "$made/$mark" >/dev/null; }; do
          if ! kill -0 "$runner" 2>/dev/null || [ "$SECONDS" -ge "$end" ]; then
            problem="it never came to ${mark:-its folder}"
            break
          fi
          sleep 0.05
        done
        # SIGINT as a terminal's Ctrl-C sends it, to the whole process group (timeout leads one of
        # its own); SIGTERM as kill sends it, to the program alone.
        if [ "$kind" = INT ]; then
          kill -INT -- "-$runner" 2>/dev/null
        else
          kill -TERM "$(pgrep -P "$runner")" 2>/dev/null
        fi
        wait "$runner"
        code=$?
        expected=$((128 + $(kill -l "$kind")))
        ;;
    esac
    local left
    left="$(Left "$row")"
    grep -q "ERROR OCCURRED" "$row/output" && problem="${problem:+$problem, }a benchmark's error"
    local wanted=""
    if [ "$expected" = any ]; then
      [ "$code" -eq 0 ] && wanted=" (wanted a failure)"
    elif [ "$code" -ne "$expected" ]; then
      wanted=" (wanted $expected)"
    fi
    if [ -n "$expected_text" ] && ! grep -qx -- "$expected_text" "$row/output"; then
      problem="${problem:+$problem, }no line \"$expected_text\""
    fi
    if [ -n "$wanted" ] || [ -n "$left" ] || [ -n "$problem" ]; then
      {
        echo "bench_$name, $kind (${words[*]}): exit status $code$wanted${problem:+, $problem}, left behind: ${left:-nothing}"
        tail -n 20 "$row/output"
      } >>"$report"
    fi
  done
}

for entry in "${programs[@]}"; do
  IFS='|' read -r name brief long mark <<<"$entry"
  RunProgram "$name" "$brief" "$long" "$mark" &
done
wait
for entry in "${programs[@]}"; do
  report="$scratch/${entry%%|*}.report"
  if [ -s "$report" ]; then
    cat "$report"
    status=1
  fi
done

program="$binaries/channel/bench_channel"
# A temporary folder that is not there, and one where no folder can be made.
for temporary in "$scratch/missing" /proc; do
  TMPDIR="$temporary" XDG_RUNTIME_DIR="$scratch" "$program" >/dev/null 2>"$scratch/errors"
  code=$?
  if [ "$code" -ne 2 ] || ! grep -q "^bench_channel: no folder of its own: " "$scratch/errors"; then
    echo "bench_channel with TMPDIR=$temporary: exit status $code, errors:"
    cat "$scratch/errors"
    status=1
  fi
done
exit "$status"

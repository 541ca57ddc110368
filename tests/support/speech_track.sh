#!/usr/bin/env bash
# The speech track of the speech benchmark and its tests: five interview
# questions in five espeak-ng voices with pauses between them, in one of four
# conditions, written as a 48 kHz mono 16-bit WAV. Prints the track's layout
# as one JSON object on standard output (times in seconds from the start):
#   {"condition", "rate", "duration", "marker": {"start", "end"},
#    "questions": [{"text", "voice", "start", "end"}]}
#
#   speech_track.sh clean|noise|music|quiet OUT.wav
#
# Every track starts with a marker: 0.2 s of silence, a 0.1 s beep (too short
# to count as speech) and silence until the first question at 1 s, so that a
# listener can tell when the file began to play.
# clean  the questions, and 1.5 s of silence after them
# noise  a pink-noise bed 15 dB below the speech, from 0.7 s to 40 s
# music  a plucked arpeggio over a low drone, 10 dB below the speech, 0.7 s to 40 s
# quiet  the clean track with the speech 24 dB lower
# The beds run past 30 s so that an utterance that never ends reaches the
# 30-second limit; 1.5 s of silence follows them. Everything random comes from
# sox's repeatable mode (-R), so every run writes the same file.
set -euo pipefail

condition="${1:?condition: clean, noise, music or quiet}"
out="${2:?output WAV file}"
case "$condition" in clean | noise | music | quiet) ;; *)
  echo "unknown condition: $condition" >&2
  exit 2
  ;;
esac

readonly RATE=48000
readonly BED_START=0.7 BED_END=40
QUESTIONS=(
  "Tell me about a time you handled a difficult deadline?"
  "How would you design a cache for a busy web service?"
  "What is the difference between a process and a thread?"
  "Why do you want to leave your current job?"
  "Where do you see yourself in five years?"
)
VOICES=(en-us en-gb+f3 en-gb-scotland en-us+m4 en-029+f2)
PAUSES=(1.6 1.2 2.0 1.4)  # seconds between the questions
readonly TAIL=1.5
speech_gain=1
[ "$condition" = quiet ] && speech_gain=$(awk 'BEGIN { printf "%.6f", 10 ^ (-24 / 20) }')

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Every piece is raw 32-bit float mono at RATE until the final file.
raw() { echo "-t raw -r $RATE -e floating-point -b 32 -c 1"; }
samples() { echo $(($(stat -c %s "$1") / 4)); }
seconds() { awk -v s="$1" -v r="$RATE" 'BEGIN { printf "%.4f", s / r }'; }
silence() { sox -n $(raw) "$2" trim 0 "$1"; }
rms() { sox $(raw) "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
# Joins raw files end to end: concat OUT IN...
concat() {
  local out="$1" args=()
  shift
  for f in "$@"; do args+=($(raw) "$f"); done
  sox "${args[@]}" $(raw) "$out"
}

# The marker, then the questions trimmed to their speech, with the pauses.
silence 0.2 "$work/m0.raw"
sox -n $(raw) "$work/m1.raw" synth 0.1 sine 1000 vol 0.5
silence 0.7 "$work/m2.raw"
pieces=("$work/m0.raw" "$work/m1.raw" "$work/m2.raw")
marker=$(printf '{"start":%s,"end":%s}' "$(seconds "$(samples "$work/m0.raw")")" \
  "$(seconds $(($(samples "$work/m0.raw") + $(samples "$work/m1.raw"))))")
position=$(($(samples "$work/m0.raw") + $(samples "$work/m1.raw") + $(samples "$work/m2.raw")))
spans=()
for i in "${!QUESTIONS[@]}"; do
  espeak-ng -v "${VOICES[$i]}" -s 155 -w "$work/q$i.wav" "${QUESTIONS[$i]}"
  sox "$work/q$i.wav" $(raw) "$work/q$i.raw" rate -v "$RATE" silence 1 0.005 1% reverse silence 1 0.005 1% reverse
  sox $(raw) "$work/q$i.raw" $(raw) "$work/s$i.raw" vol "$speech_gain"
  start=$position
  position=$((position + $(samples "$work/q$i.raw")))
  spans+=("$(printf '{"text":"%s","voice":"%s","start":%s,"end":%s}' "${QUESTIONS[$i]}" "${VOICES[$i]}" \
    "$(seconds "$start")" "$(seconds "$position")")")
  pieces+=("$work/s$i.raw")
  if ((i < ${#PAUSES[@]})); then
    silence "${PAUSES[$i]}" "$work/p$i.raw"
    pieces+=("$work/p$i.raw")
    position=$((position + $(samples "$work/p$i.raw")))
  fi
done
concat "$work/speech_only.raw" "$work"/q[0-9].raw
speech_rms=$(rms "$work/speech_only.raw")

# The bed, `snr` dB below the speech's level.
make_bed() {
  local kind="$1" snr="$2" length="$3"
  if [ "$kind" = noise ]; then
    sox -R -n $(raw) "$work/bed.raw" synth "$length" pinknoise
  else
    # Eight plucked notes of a quarter second each over a low drone, repeated.
    local notes=(C4 E4 G4 C5 A4 E4 F4 D4) n=0
    for note in "${notes[@]}"; do
      sox -R -n $(raw) "$work/note$n.raw" synth 0.25 pluck "$note"
      n=$((n + 1))
    done
    concat "$work/phrase.raw" "$work"/note[0-9].raw
    sox $(raw) "$work/phrase.raw" $(raw) "$work/arpeggio.raw" \
      repeat "$(awk -v s="$length" 'BEGIN { printf "%d", s / 2 + 1 }')" trim 0 "$length"
    sox -n $(raw) "$work/drone.raw" synth "$length" sine 110 vol 0.3
    sox -m $(raw) "$work/arpeggio.raw" $(raw) "$work/drone.raw" $(raw) "$work/bed.raw"
  fi
  local gain
  gain=$(awk -v s="$speech_rms" -v b="$(rms "$work/bed.raw")" -v d="$snr" 'BEGIN { printf "%.6f", s / b / 10 ^ (d / 20) }')
  silence "$BED_START" "$work/bed_lead.raw"
  sox $(raw) "$work/bed.raw" $(raw) "$work/bed_level.raw" vol "$gain"
  concat "$work/bed_placed.raw" "$work/bed_lead.raw" "$work/bed_level.raw"
}

silence "$TAIL" "$work/tail.raw"
case "$condition" in
  clean | quiet)
    concat "$work/track.raw" "${pieces[@]}" "$work/tail.raw"
    ;;
  noise | music)
    concat "$work/speech.raw" "${pieces[@]}"
    bed_samples=$((BED_END * RATE))
    if (($(samples "$work/speech.raw") > bed_samples)); then
      echo "the questions outlast the bed" >&2
      exit 1
    fi
    make_bed "$condition" "$([ "$condition" = noise ] && echo 15 || echo 10)" \
      "$(awk -v e="$BED_END" -v s="$BED_START" 'BEGIN { print e - s }')"
    sox -n $(raw) "$work/rest.raw" trim 0 "$((bed_samples - $(samples "$work/speech.raw")))s"
    concat "$work/speech_long.raw" "$work/speech.raw" "$work/rest.raw"
    sox -m -v 1 $(raw) "$work/speech_long.raw" -v 1 $(raw) "$work/bed_placed.raw" $(raw) "$work/mixed.raw"
    concat "$work/track.raw" "$work/mixed.raw" "$work/tail.raw"
    ;;
esac

sox -R -V1 $(raw) "$work/track.raw" -b 16 "$out"
joined=$(
  IFS=,
  echo "${spans[*]}"
)
printf '{"condition":"%s","rate":%d,"duration":%s,"marker":%s,"questions":[%s]}\n' \
  "$condition" "$RATE" "$(seconds "$(samples "$work/track.raw")")" "$marker" "$joined"

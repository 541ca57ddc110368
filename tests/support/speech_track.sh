#!/usr/bin/env bash
# The speech track of the speech benchmark and its tests: five interview
# questions in five espeak-ng voices with pauses between them, in one of four
# conditions, written as a 48 kHz mono 16-bit WAV. Prints the track's layout
# as one JSON object on standard output:
#   {"condition", "rate", "duration", "questions": [{"text", "voice", "start", "end"}]}
# (times in seconds from the start of the file).
#
#   speech_track.sh clean|noise|music|quiet OUT.wav
#
# clean  the questions alone, 1 s of silence before and 1.5 s after
# noise  a pink-noise bed 15 dB below the speech, 40 s long
# music  a plucked arpeggio over a low drone, 10 dB below the speech, 40 s long
# quiet  the clean track 24 dB lower
# The beds run past 30 s so that an utterance that never ends reaches the
# 30-second limit; a 1.5 s silence follows them. Everything random comes from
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
readonly BED_SECONDS=40
QUESTIONS=(
  "Tell me about a time you handled a difficult deadline?"
  "How would you design a cache for a busy web service?"
  "What is the difference between a process and a thread?"
  "Why do you want to leave your current job?"
  "Where do you see yourself in five years?"
)
VOICES=(en-us en-gb+f3 en-gb-scotland en-us+m4 en-029+f2)
PAUSES=(1.6 1.2 2.0 1.4)  # seconds between the questions
readonly LEAD=1.0 TAIL=1.5

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Raw 32-bit float mono at RATE, as every piece is kept until the final mix.
raw() { echo "-t raw -r $RATE -e floating-point -b 32 -c 1"; }
samples() { echo $(($(stat -c %s "$1") / 4)); }
silence() { sox -n $(raw) "$2" trim 0 "$1"; }
rms() { sox $(raw) "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }
# Joins raw files end to end: concat OUT IN...
concat() {
  local out="$1" args=()
  shift
  for f in "$@"; do args+=($(raw) "$f"); done
  sox "${args[@]}" $(raw) "$out"
}

# The questions, trimmed to the speech, and the layout around them.
pieces=()
silence "$LEAD" "$work/lead.raw"
pieces+=("$work/lead.raw")
position=$(samples "$work/lead.raw")
spans=()
for i in "${!QUESTIONS[@]}"; do
  espeak-ng -v "${VOICES[$i]}" -s 155 -w "$work/q$i.wav" "${QUESTIONS[$i]}"
  sox "$work/q$i.wav" $(raw) "$work/q$i.raw" rate -v "$RATE" silence 1 0.005 1% reverse silence 1 0.005 1% reverse
  start=$position
  position=$((position + $(samples "$work/q$i.raw")))
  spans+=("$(printf '{"text":"%s","voice":"%s","start":%s,"end":%s}' "${QUESTIONS[$i]}" "${VOICES[$i]}" \
    "$(awk -v s="$start" -v r="$RATE" 'BEGIN { printf "%.4f", s / r }')" \
    "$(awk -v s="$position" -v r="$RATE" 'BEGIN { printf "%.4f", s / r }')")")
  pieces+=("$work/q$i.raw")
  if ((i < ${#PAUSES[@]})); then
    silence "${PAUSES[$i]}" "$work/p$i.raw"
    pieces+=("$work/p$i.raw")
    position=$((position + $(samples "$work/p$i.raw")))
  fi
done
concat "$work/speech_only.raw" "$work"/q[0-9].raw
speech_rms=$(rms "$work/speech_only.raw")

# The bed: a level relative to the speech, `snr` dB below it.
make_bed() {
  local kind="$1" snr="$2" seconds="$3"
  if [ "$kind" = noise ]; then
    sox -R -n $(raw) "$work/bed.raw" synth "$seconds" pinknoise
  else
    # Eight plucked notes of a quarter second each over a low drone, repeated.
    local notes=(C4 E4 G4 C5 A4 E4 F4 D4) n=0
    for note in "${notes[@]}"; do
      sox -R -n $(raw) "$work/note$n.raw" synth 0.25 pluck "$note"
      n=$((n + 1))
    done
    concat "$work/phrase.raw" "$work"/note[0-9].raw
    local repeats
    repeats=$(awk -v s="$seconds" 'BEGIN { printf "%d", s / 2 + 1 }')
    sox $(raw) "$work/phrase.raw" $(raw) "$work/arpeggio.raw" repeat "$repeats" trim 0 "$seconds"
    sox -n $(raw) "$work/drone.raw" synth "$seconds" sine 110 vol 0.3
    sox -m $(raw) "$work/arpeggio.raw" $(raw) "$work/drone.raw" $(raw) "$work/bed.raw"
  fi
  local gain
  gain=$(awk -v s="$speech_rms" -v b="$(rms "$work/bed.raw")" -v d="$snr" 'BEGIN { printf "%.6f", s / b / 10 ^ (d / 20) }')
  sox $(raw) "$work/bed.raw" $(raw) "$work/bed_scaled.raw" vol "$gain"
}

case "$condition" in
  clean | quiet)
    silence "$TAIL" "$work/tail.raw"
    pieces+=("$work/tail.raw")
    concat "$work/track.raw" "${pieces[@]}"
    ;;
  noise | music)
    concat "$work/speech.raw" "${pieces[@]}"
    bed_samples=$((BED_SECONDS * RATE))
    if (($(samples "$work/speech.raw") > bed_samples)); then
      echo "the questions outlast the bed" >&2
      exit 1
    fi
    make_bed "$condition" "$([ "$condition" = noise ] && echo 15 || echo 10)" "$BED_SECONDS"
    sox -n $(raw) "$work/rest.raw" trim 0 "$((bed_samples - $(samples "$work/speech.raw")))s"
    concat "$work/speech_padded.raw" "$work/speech.raw" "$work/rest.raw"
    sox -m -v 1 $(raw) "$work/speech_padded.raw" -v 1 $(raw) "$work/bed_scaled.raw" $(raw) "$work/mixed.raw"
    silence "$TAIL" "$work/tail.raw"
    concat "$work/track.raw" "$work/mixed.raw" "$work/tail.raw"
    ;;
esac

volume=1
[ "$condition" = quiet ] && volume=$(awk 'BEGIN { printf "%.6f", 10 ^ (-24 / 20) }')
sox -R -V1 $(raw) "$work/track.raw" -b 16 "$out" vol "$volume"
duration=$(awk -v s="$(samples "$work/track.raw")" -v r="$RATE" 'BEGIN { printf "%.4f", s / r }')
joined=$(
  IFS=,
  echo "${spans[*]}"
)
printf '{"condition":"%s","rate":%d,"duration":%s,"questions":[%s]}\n' "$condition" "$RATE" "$duration" "$joined"

#!/usr/bin/env bash
# Keying a 5 s 1080x1920 30 fps blue-screen clip with a moving, textured subject: the clip tool
# against a plain reference (ffmpeg crop, fps=8, chromakey and scale to PNG, then cwebp
# -lossless on every frame, $(nproc) at a time). Prints wall and CPU seconds of each and the
# ratio of the wall times (tool / reference).
set -euo pipefail
clip_tool=${1:-build/tovalin-clip}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "color=c=0x0047BB:s=1080x1920:d=5:r=30[bg];\
testsrc2=s=480x640:d=5:r=30,hue=h=40,noise=alls=25:allf=t,format=yuv420p[fg];\
[bg][fg]overlay=x='(W-w)/2+200*sin(t*2)':y='(H-h)/2+100*cos(t*3)'" \
  -pix_fmt yuv420p -c:v libx264 -crf 18 "$work/clip.mp4"

# "wall user sys" seconds of a command.
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}

reference() {
  mkdir -p "$work/ref"
  ffmpeg -v error -i "$work/clip.mp4" -vf "crop=w='min(iw,ih)':h='min(iw,ih)',fps=8,\
chromakey=0x0047BB:0.12:0.08,scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease" \
    "$work/ref/%04d.png"
  find "$work/ref" -name '*.png' -print0 | xargs -0 -P "$(nproc)" -I{} cwebp -quiet -lossless {} -o {}.webp
}
export -f reference
export work

read -r tw tu ts < <(measure "$clip_tool" video "$work/clip.mp4" wave "$work/out/wave" --screen blue)
read -r rw ru rs < <(measure bash -c reference)
frames=$(find "$work/out/wave" -name '*.webp' | wc -l)
ref_frames=$(find "$work/ref" -name '*.webp' | wc -l)
awk -v tw="$tw" -v tu="$tu" -v ts="$ts" -v rw="$rw" -v ru="$ru" -v rs="$rs" -v f="$frames" -v rf="$ref_frames" 'BEGIN {
  printf "tovalin-clip video: %6.2f s wall %7.2f s CPU  (%d frames)\n", tw, tu + ts, f
  printf "reference:          %6.2f s wall %7.2f s CPU  (%d frames)\n", rw, ru + rs, rf
  printf "ratio (wall):       %6.2f\n", tw / rw
}'

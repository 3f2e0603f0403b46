#!/usr/bin/env bash
# Keying 5 s 1080x1920 30 fps blue-screen clips with the clip tool's three ways of keying (the
# graph as first written, reducing the rate last; the graph reducing the rate first; the matte
# computed in the program between two ffmpeg runs) against a plain reference (ffmpeg crop,
# fps=8, chromakey and scale to PNG, then cwebp -lossless on every frame, $(nproc) at a time).
# Beside them, what keying in the program cannot go below while it keeps no more than a few
# frames: its two whole decodings of the video one after the other (the sampling pass, which must
# see the last frame before the palette and so the first keyed frame is known, then the frames
# themselves), with no keying and no encoding at all.
# Two clips: a moving textured subject, and a harder one whose subject has a soft edge on a
# noisy screen. Each is run ROUNDS times (default 3); prints wall and CPU seconds, the median
# wall and CPU time of each and its wall time's ratio to the reference's.
set -euo pipefail
clip_tool=${1:-build/tovalin-clip}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ffmpeg -v error -f lavfi -i "color=c=0x0047BB:s=1080x1920:d=5:r=30[bg];\
testsrc2=s=480x640:d=5:r=30,hue=h=40,noise=alls=25:allf=t,format=yuv420p[fg];\
[bg][fg]overlay=x='(W-w)/2+200*sin(t*2)':y='(H-h)/2+100*cos(t*3)'" \
  -pix_fmt yuv420p -c:v libx264 -crf 18 "$work/plain.mp4"
ffmpeg -v error -f lavfi -i "color=c=0x0047BB:s=1080x1920:d=5:r=30,noise=alls=12:allf=t[bg];\
testsrc2=s=560x760:d=5:r=30,hue=h=40,noise=alls=25:allf=t,format=yuva420p,\
geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='255*clip(min(min(X,W-X),min(Y,H-Y))/40,0,1)'[fg];\
[bg][fg]overlay=x='(W-w)/2+220*sin(t*2)':y='(H-h)/2+140*cos(t*3)'" \
  -pix_fmt yuv420p -c:v libx264 -crf 18 "$work/hard.mp4"

# "wall cpu" seconds of a command.
measure() {
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

reference() {
  rm -rf "$work/ref" && mkdir -p "$work/ref"
  ffmpeg -v error -i "$1" -vf "crop=w='min(iw,ih)':h='min(iw,ih)',fps=8,\
chromakey=0x0047BB:0.12:0.08,scale=w='min(512,iw)':h='min(512,ih)':force_original_aspect_ratio=decrease" \
    "$work/ref/%04d.png"
  find "$work/ref" -name '*.png' -print0 | xargs -0 -P "$(nproc)" -I{} cwebp -quiet -lossless {} -o {}.webp
}
decode_twice() {
  ffmpeg -v error -i "$1" -vf scale=64:64:threads=4 -f rawvideo -pix_fmt rgb24 - >/dev/null
  ffmpeg -v error -i "$1" -vf "crop=w='min(iw,ih)':h='min(iw,ih)',fps=8,scale=threads=4,format=rgba" \
    -f rawvideo - >/dev/null
}
export -f reference decode_twice
export work

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ways="reference graph-rate-last graph program decode-twice"
# One round runs every way once, so a change in the machine's load falls on all of them alike.
run_way() {
  if [ "$1" = reference ]; then
    measure bash -c 'reference "$0"' "$work/$2.mp4"
  elif [ "$1" = decode-twice ]; then
    measure bash -c 'decode_twice "$0"' "$work/$2.mp4"
  else
    rm -rf "$work/out"
    measure "$clip_tool" video "$work/$2.mp4" wave "$work/out/wave" --screen blue --keying "$1"
  fi
}

for clip in plain hard; do
  echo "== $clip clip: 5 s 1080x1920, $rounds rounds"
  for way in $ways; do : >"$work/$way.walls" && : >"$work/$way.cpus"; done
  for _ in $(seq "$rounds"); do
    for way in $ways; do
      read -r w c < <(run_way "$way" "$clip")
      echo "$w" >>"$work/$way.walls"
      echo "$c" >>"$work/$way.cpus"
      frames=""
      [ "$way" = reference ] || [ "$way" = decode-twice ] || frames=$(printf "  (%d frames)" "$(find "$work/out/wave" -name '*.webp' | wc -l)")
      printf "  %-18s %6.2f s wall %7.2f s CPU%s\n" "$way" "$w" "$c" "$frames"
    done
  done
  ref=$(median <"$work/reference.walls")
  echo "  median of $rounds:"
  for way in $ways; do
    m=$(median <"$work/$way.walls")
    printf "  %-18s %6.2f s wall (%.2fx) %7.2f s CPU\n" "$way" "$m" "$(awk -v a="$m" -v b="$ref" 'BEGIN { print a / b }')" \
      "$(median <"$work/$way.cpus")"
  done
  uptime
done

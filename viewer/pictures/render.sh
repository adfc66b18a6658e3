#!/usr/bin/env bash
# Renders the viewer's pictures from src/*.svg into this folder.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert/identify: scripts/install-deps pictures.
#   render.sh                 render all pictures
#   render.sh --preview OUT   also write OUT: the pad with every overlay lit
set -euo pipefail

for tool in rsvg-convert convert identify; do
  command -v "$tool" >/dev/null || { echo "render.sh: $tool missing (scripts/install-deps pictures installs it)" >&2; exit 1; }
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=$here/src
preview=
if [[ ${1:-} == --preview ]]; then
  preview=${2:?--preview needs an output file}
fi

# Background of the pad picture; the JPEG overlays that show some of it
# use the same colour.
bg='#e8e9eb'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# PNG overlays keep rsvg-convert's RGBA pixels, with nothing but the critical chunks
# (IHDR, IDAT, IEND): SDL_image ignores short reads, so a file cut inside an ancillary chunk
# such as bKGD would make libpng warn about the same chunk forever instead of failing.
for name in RightArrow LeftArrow UpArrow DownArrow actionButton DownArrowBig UpArrowBig; do
  rsvg-convert -o "$tmp/$name.png" "$src/$name.svg"
  convert "$tmp/$name.png" -define png:exclude-chunks=all -define png:include-chunk=none \
    PNG32:"$here/$name.png"
done

# JPEGs: flatten on the background, 4:4:4 so the lit colours keep sharp
# edges, and no metadata so a re-render gives the same bytes. The two
# small overlays get a higher quality: at 92 their block noise made a
# faint box around them on the dark shell; they stay under 2 KB.
to_jpeg() {
  rsvg-convert -o "$tmp/$1.png" "$src/$1.svg"
  convert "$tmp/$1.png" -background "$bg" -alpha remove -alpha off \
    -strip -sampling-factor 1x1 -quality "$2" "$here/$1.jpg"
}
to_jpeg clear-black 92
to_jpeg topButton 97
to_jpeg ControlButton 97

# Where the viewer lays each overlay (top-left corner on the pad picture).
placements=(
  "RightArrow.png 104 341" "LeftArrow.png 64 342" "UpArrow.png 87 318" "DownArrow.png 87 358"
  "actionButton.png 302 303" "actionButton.png 332 332" "actionButton.png 302 360" "actionButton.png 271 332"
  "topButton.jpg 73 257" "topButton.jpg 292 257"
  "DownArrowBig.png 85 220" "DownArrowBig.png 305 220"
  "ControlButton.jpg 160 339" "ControlButton.jpg 226 339"
  "UpArrowBig.png 140 445" "UpArrowBig.png 250 445"
)

read -r padw padh < <(identify -format '%w %h\n' "$here/clear-black.jpg")
fail=0
composite_args=()
for p in "${placements[@]}"; do
  read -r file x y <<<"$p"
  read -r w h ch < <(identify -format '%w %h %[channels]\n' "$here/$file")
  if (( x + w > padw || y + h > padh )); then
    echo "render.sh: $file at +$x+$y (${w}x$h) goes past the ${padw}x$padh pad" >&2
    fail=1
  fi
  # A palette or RGB PNG would show its background as a solid box.
  if [[ $file == *.png && $ch != *a ]]; then
    echo "render.sh: $file has no alpha channel ($ch)" >&2
    fail=1
  fi
  composite_args+=("$here/$file" -geometry "+$x+$y" -composite)
done
(( fail == 0 )) || exit 1

if [[ -n $preview ]]; then
  convert "$here/clear-black.jpg" "${composite_args[@]}" -strip "$preview"
  echo "preview: $preview"
fi

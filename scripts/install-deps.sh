#!/usr/bin/env bash
# Installs the Debian packages the build, tests, demo and benchmarks need.
# Idempotent: does nothing when everything is present.
# With the argument "fuzz" it also installs the clang toolchain for the fuzz targets.
set -euo pipefail
packages=(
  g++ cmake ninja-build make pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libzip-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-jsonschema openssl zip unzip moreutils hyperfine curl
  clang-format clang-tidy-19 nginx
  scdoc dpkg-dev file lintian man-db bash-completion zsh fish
)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-19 libclang-rt-19-dev)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

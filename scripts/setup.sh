#!/usr/bin/env bash
# Sets up a fresh machine: system packages, a virtual environment with the
# tested Python packages (constraints.txt), and the library built and
# installed into it with every optional extra and the test tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

apt_packages=(redis-server libpcre2-dev pkg-config ccache cmake ninja-build g++ libcairo2 openjdk-17-jdk-headless maven strace clang-format)
# libmagic: file types of direct downloads
apt_packages+=(libmagic1)
# GStreamer 1.0 with its introspection data (video frames and audio tracks),
# and what PyGObject is built against (this Debian ships girepository 1.0 only)
apt_packages+=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0 libgirepository1.0-dev libcairo2-dev)
# openssl: the router tests make the certificates of their loopback TLS server
apt_packages+=(openssl)
# Chromium for the crawl spiders' Playwright browser (Playwright cannot download its own here), and
# fonts for the pages it prints
apt_packages+=(chromium fonts-liberation)
# Inkscape: renders embedded EMF images to PNG for the image MIME normalisation
apt_packages+=(inkscape)
# ClamAV daemon for the virus scanner tests (test signatures only, no freshclam) and
# clamdscan for its benchmark
apt_packages+=(clamav-daemon clamdscan)
# LibreOffice Writer and its Python bridge (Debian's python3) for the unoserver DOC conversion
apt_packages+=(libreoffice-writer-nogui python3-uno)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

venv=${VT_VENV:-"$root/.venv"}
python=${PYTHON:-python3.11}
command -v "$python" >/dev/null 2>&1 || python=python3
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --upgrade pip
# Every install takes the exact tested versions from constraints.txt
# (pyproject.toml declares ranges).
pip_install=("$venv/bin/python" -m pip install -q -c "$root/constraints.txt")
# The builds run without isolation, so the venv carries the build tools itself:
# sdist-only dependencies (langdetect) need setuptools with wheel support.
"${pip_install[@]}" setuptools==80.9.0 wheel==0.45.1
"${pip_install[@]}" scikit-build-core==1.2.0 nanobind==3.1.0
# PyGObject and pycairo are built from source against the system libraries
"${pip_install[@]}" meson-python==0.18.0 meson==1.9.2
export PATH="$venv/bin:$PATH"
# PyGObject's build looks for pycairo in the environment
"${pip_install[@]}" --no-build-isolation pycairo==1.29.0

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The wheel is built once into build/wheel and installed with every extra and
# the test tools; scripts/test.sh installs the same wheel into a venv of its
# own with the base dependencies only.
start=$(date +%s)
wheel_dir="$root/build/wheel"
rm -rf "$wheel_dir"
"$venv/bin/python" -m pip wheel -q --no-deps --no-build-isolation -w "$wheel_dir" "$root"
wheel=$(ls "$wheel_dir"/vorn_tavrine-*.whl)
"${pip_install[@]}" --no-build-isolation --force-reinstall --no-deps "$wheel"
"${pip_install[@]}" --no-build-isolation "$wheel[all,test]"
echo "Built and installed vorn_tavrine in $(( $(date +%s) - start )) s"

# The single-node OpenSearch server of the tests (Java, from Maven Central).
start=$(date +%s)
"$venv/bin/python" -c "import sys; sys.path.insert(0, 'tests'); from servers.opensearch_node import build; build()"
echo "Built the OpenSearch test node in $(( $(date +%s) - start )) s"

# The Neo4j Community server of the tests (its class path, from Maven Central).
start=$(date +%s)
"$venv/bin/python" -c "import sys; sys.path.insert(0, 'tests'); from servers.neo4j_node import build; build()"
echo "Resolved the Neo4j test server in $(( $(date +%s) - start )) s"

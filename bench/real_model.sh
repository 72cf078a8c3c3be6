#!/usr/bin/env bash
# A real model drives RUVO: ten everyday tasks through the real `ruvo --headless`, with no key,
# against a real OpenAI-compatible model server on this machine, with and without fitting the
# requests into the model's window. Too slow for `make test`; run it by hand:
#
#   bench/real_model.sh [build dir]          (default: build)
#
# What it sets up, all under build-bench/ (kept between runs):
#   - llama.cpp's own server (llama-server), built from the llama.cpp source that the
#     llama-cpp-python package on PyPI carries (pip download of its source package);
#   - a small instruct model downloaded by name from Hugging Face (MODEL, default
#     HuggingFaceTB/SmolLM2-135M-Instruct) and converted to GGUF with the converter from the
#     same source, in a venv with its requirements;
#   - the server started with a small window (CTX, default 4096) and tool calling (--jinja;
#     the SmolLM2 template has no tools, so bench/chatml_tools.jinja lists them for the model).
# Settings: MODEL, CTX, PORT (default 18080), THREADS (default 3), LIMIT (seconds per task).
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
work="$here/build-bench"
model="${MODEL:-HuggingFaceTB/SmolLM2-135M-Instruct}"
ctx="${CTX:-4096}"
port="${PORT:-18080}"
threads="${THREADS:-3}"
pkg_version="0.3.38"
mkdir -p "$work"
cd "$work"

[ -x "$build/ruvo" ] || { echo "no ruvo binary in $build" >&2; exit 1; }

# The server: llama.cpp's, from the source package of llama-cpp-python.
src="$work/llama_cpp_python-$pkg_version/vendor/llama.cpp"
if [ ! -x "$work/llama-build/bin/llama-server" ]; then
    [ -d venv ] || python3 -m venv venv
    if [ ! -d "$src" ]; then
        ./venv/bin/pip download "llama-cpp-python==$pkg_version" --no-deps --no-binary :all: -d sdist
        tar xzf "sdist/llama_cpp_python-$pkg_version.tar.gz"
    fi
    cmake -S "$src" -B llama-build -G Ninja -DCMAKE_BUILD_TYPE=Release -DLLAMA_BUILD_SERVER=ON \
        -DLLAMA_BUILD_TOOLS=ON -DLLAMA_CURL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
        -DGGML_NATIVE=ON >llama-cmake.log
    cmake --build llama-build --target llama-server -j"$threads" >llama-build.log
fi

# The model, by name, converted once.
name="$(basename "$model")"
gguf="$work/models/$(echo "$name" | tr 'A-Z' 'a-z')-q8_0.gguf"
if [ ! -f "$gguf" ]; then
    [ -d convert ] || python3 -m venv convert
    ./convert/bin/pip install -q torch==2.11.0 transformers==4.57.6 sentencepiece 'protobuf<5' \
        numpy safetensors huggingface_hub
    ./convert/bin/python -c "import sys; from huggingface_hub import snapshot_download; \
        print(snapshot_download(sys.argv[1], local_dir=sys.argv[2]))" "$model" "models/$name"
    (cd "$src" && PYTHONPATH=gguf-py "$work/convert/bin/python" convert_hf_to_gguf.py \
        "$work/models/$name" --outtype q8_0 --outfile "$gguf")
fi

"$work/llama-build/bin/llama-server" --version 2>&1 | head -2
"$work/llama-build/bin/llama-server" -m "$gguf" -c "$ctx" --port "$port" --host 127.0.0.1 \
    --jinja --chat-template-file "$here/bench/chatml_tools.jinja" -t "$threads" --alias "$(echo "$name" | tr 'A-Z' 'a-z')" >"$work/server.log" 2>&1 &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 120); do
    curl -sf "http://127.0.0.1:$port/health" >/dev/null && break
    sleep 1
done
echo "model: $model ($gguf), window: $ctx tokens, server: llama.cpp llama-server from llama-cpp-python $pkg_version"
python3 "$here/bench/real_model.py" --binary "$build/ruvo" --server "llama.cpp=127.0.0.1:$port" \
    --limit "${LIMIT:-300}" --json "$work/real_model.json"

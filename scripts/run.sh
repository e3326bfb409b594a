#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs what is built of the
# store on this machine: a ready checkout database HOME/DADOS/ZELOFF.FDB with
# its seed rows, and the invoice service (cobrel) on 127.0.0.1:2525 with its
# folder HOME/Cobrel, in the foreground until Ctrl-C.
# Usage: scripts/run.sh [HOME] [--no-start]   (default HOME: ./home)
set -euo pipefail
cd "$(dirname "$0")/.."
home=$PWD/home
start=1
for arg in "$@"; do
  case "$arg" in
    --no-start) start=0 ;;
    *) home=$arg ;;
  esac
done
bash scripts/setup.sh
bash scripts/build.sh build
mkdir -p "$home"
home=$(cd "$home" && pwd)

build/db/zel-create-db --home "$home"

# The invoice service keeps its own folder; its schema package is the
# official NF-e 4.00 package from the shared folder beside the project.
cobrel_home=$home/Cobrel
mkdir -p "$cobrel_home"
schemas=$(cd .. && pwd)/shared/nfe-schemas/PL_009_V4
if [ ! -f "$cobrel_home/Cobrel.ini" ]; then
  cat > "$cobrel_home/Cobrel.ini" <<INI
[Servico]
SchemasNFe=$schemas

[RespTec]
CNPJ=
Contato=
Email=
Fone=
INI
  echo "run: wrote $cobrel_home/Cobrel.ini (fill in [RespTec] with the software house's data)"
fi

if [ "$start" = 1 ]; then
  echo "run: starting the invoice service on 127.0.0.1:2525 (Ctrl-C stops it)"
  exec build/invoice_service/cobrel --home "$cobrel_home"
fi

#!/usr/bin/env bash
# updater.exe needs no DLL but Windows' own: every DLL it imports is one that each Windows ships
# (the C runtime msvcrt.dll included). Usage: windows_imports.sh UPDATER_EXE OBJDUMP
set -euo pipefail
exe=$1
objdump=$2
own="bcrypt comctl32 gdi32 kernel32 msvcrt ntdll ole32 oleacc oleaut32 user32 uxtheme ws2_32"
imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
if [ -z "$imports" ]; then
  echo "no imports read from $exe" >&2
  exit 1
fi
status=0
for dll in $imports; do
  case " $own " in
    *" ${dll%.dll} "*) echo "imports $dll" ;;
    *)
      echo "imports $dll, which is not one of Windows' own DLLs" >&2
      status=1
      ;;
  esac
done
# The signature check comes from CNG.
case " $(echo $imports) " in
  *" bcrypt.dll "*) ;;
  *)
    echo "does not import bcrypt.dll (CNG)" >&2
    status=1
    ;;
esac
exit $status

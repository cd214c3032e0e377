#!/usr/bin/env bash
# Writes the entries through which the program calls a shared library that it
# opens at its first call rather than at start:
#   lazy-stubs.sh NAME OUTPUT.cpp NM OBJDUMP LIBRARY... -- ARCHIVE...
# Every function of the LIBRARY files that the ARCHIVE files call and do not
# define themselves gets an entry of the same name in OUTPUT.cpp (x86-64
# assembler): a jump through a slot that first holds a resolver, which opens
# the libraries by their sonames, looks the function up and stores it in the
# slot (platform/lazyLibrary.cpp). Data of a library (variables, type
# information, vtables) cannot be reached that way: the script fails, naming
# them, when the archives read any.
set -euo pipefail
name="$1" out="$2" nm="$3" objdump="$4"
shift 4
libraries=()
while [[ $# -gt 0 && "$1" != -- ]]; do
  libraries+=("$1")
  shift
done
[[ $# -gt 0 ]] && shift
archives=("$@")

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

sonames=()
for lib in "${libraries[@]}"; do
  soname="$("$objdump" -p "$lib" | awk '$1 == "SONAME" { print $2 }')"
  [[ -n "$soname" ]] || { echo "lazy-stubs: $lib has no soname" >&2; exit 1; }
  sonames+=("$soname")
  # "type name" of every global symbol the library defines, without its version
  "$nm" -D --defined-only "$lib" | awk 'NF >= 3 { sub(/@.*/, "", $3); print $2, $3 }' >>"$tmp/defined"
done

# What the archives call from outside and what they define themselves.
for a in "${archives[@]}"; do
  "$nm" -u "$a" 2>/dev/null | awk '$1 == "U" { print $2 }' >>"$tmp/undefined"
  "$nm" --defined-only "$a" 2>/dev/null | awk 'NF >= 3 { print $3 }' >>"$tmp/own"
done
touch "$tmp/undefined" "$tmp/own"

awk -v own="$tmp/own" -v wanted="$tmp/undefined" '
  BEGIN {
    while ((getline s < own) > 0) mine[s] = 1
    while ((getline s < wanted) > 0) if (!(s in mine)) need[s] = 1
  }
  ($2 in need) && !($2 in seen) {
    seen[$2] = 1
    if ($1 ~ /^[TWi]$/) print "F", $2; else print "D", $2
  }' "$tmp/defined" | sort -k2 >"$tmp/used"

if grep -q '^D ' "$tmp/used"; then
  echo "lazy-stubs: the program reads data of ${libraries[*]} directly, which a library opened at first use cannot give:" >&2
  grep '^D ' "$tmp/used" | cut -d' ' -f2 | c++filt | sed 's/^/  /' >&2
  echo "read it through a function of the library, or link the library at start" >&2
  exit 1
fi

{
  echo "// Made by cmake/lazy-stubs.sh: the functions of ${sonames[*]} that"
  echo "// the program calls, each bound at its first call."
  echo '#include "platform/lazyLibrary.h"'
  echo
  echo "extern \"C\" void* kd_lazy_${name}_slots[];"
  echo
  echo 'namespace {'
  printf 'const char* const sonames[] = {'
  for s in "${sonames[@]}"; do printf '"%s", ' "$s"; done
  echo 'nullptr};'
  echo 'const char* const symbols[] = {'
  awk '{ printf "    \"%s\",\n", $2 }' "$tmp/used"
  echo '    nullptr};'
  echo "kv::LazyLibrary library(\"${name}\", sonames, symbols, kd_lazy_${name}_slots);"
  echo '} // namespace'
  echo
  echo "extern \"C\" __attribute__((visibility(\"hidden\"), used)) void* kd_lazy_${name}_resolve(unsigned long index)"
  echo '{'
  echo '    return library.resolve(index);'
  echo '}'
  echo
  # Each entry jumps through its slot. A slot first holds its resolver, which
  # keeps every register that may carry an argument (and the vector count of
  # a variadic call), asks for the function, and jumps to it: the call then
  # runs as if it had gone there directly.
  echo 'asm(R"KDASM('
  echo "    .pushsection .data"
  echo "    .p2align 3"
  echo "    .globl kd_lazy_${name}_slots"
  echo "    .hidden kd_lazy_${name}_slots"
  echo "kd_lazy_${name}_slots:"
  awk -v n="$name" '{ printf "    .quad .Lkd_lazy_%s_r%d\n", n, NR - 1 }' "$tmp/used"
  echo "    .popsection"
  echo "    .pushsection .text"
  awk -v n="$name" '{
    printf "    .globl %s\n    .hidden %s\n    .type %s, @function\n    .p2align 4\n%s:\n", $2, $2, $2, $2
    printf "    jmp *kd_lazy_%s_slots+%d(%%rip)\n    .size %s, .-%s\n", n, 8 * (NR - 1), $2, $2
    printf ".Lkd_lazy_%s_r%d:\n    pushq $%d\n    jmp .Lkd_lazy_%s_common\n", n, NR - 1, NR - 1, n
  }' "$tmp/used"
  cat <<EOF
.Lkd_lazy_${name}_common:
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    pushq %r10
    subq \$128, %rsp
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq 192(%rsp), %rdi
    call kd_lazy_${name}_resolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq \$128, %rsp
    popq %r10
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    addq \$8, %rsp
    jmp *%r11
    .popsection
EOF
  echo ')KDASM");'
} >"$tmp/out.cpp"

# Rewritten only when it changes, so that an unchanged list compiles nothing.
if ! cmp -s "$tmp/out.cpp" "$out"; then
  mv "$tmp/out.cpp" "$out"
fi

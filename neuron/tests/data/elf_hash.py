# The ELF string hash of the System V ABI for each argument, one a line; the
# bytes are taken as signed chars, as the library's strings hold them.
import sys


def elf_hash(data):
    h = 0
    for b in data:
        c = b - 256 if b > 127 else b
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


for arg in sys.argv[1:]:
    print(elf_hash(bytes.fromhex(arg)))

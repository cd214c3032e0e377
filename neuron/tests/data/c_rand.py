# The C standard's example generator: prints the first COUNT values after
# srand(SEED), one a line.
import sys

seed, count = int(sys.argv[1]), int(sys.argv[2])
state = seed & 0xFFFFFFFF
for _ in range(count):
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    print((state // 65536) % 32768)

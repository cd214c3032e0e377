# Reads a graph (first line: "directed" or "undirected" and the vertex count,
# then one "a b" edge a line) from standard input's file argument and prints,
# for each start vertex given after it, the sorted vertices reachable from it.
import sys

import networkx as nx

with open(sys.argv[1]) as f:
    kind, count = f.readline().split()
    g = nx.DiGraph() if kind == "directed" else nx.Graph()
    g.add_nodes_from(range(int(count)))
    for line in f:
        a, b = map(int, line.split())
        g.add_edge(a, b)
for start in map(int, sys.argv[2:]):
    reached = nx.descendants(g, start) | {start} if kind == "directed" else nx.node_connected_component(g, start)
    print(" ".join(map(str, sorted(reached))))

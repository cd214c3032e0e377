# Reads an SWC file with networkx and prints its tips (non-root nodes of one
# edge), branch points (nodes of three or more edges) and the histogram of the
# centrifugal branch orders of its edges: 1 on the edges leaving the root,
# one more after every node of three or more edges.
import sys

import networkx as nx

graph = nx.Graph()
parent = {}
with open(sys.argv[1]) as f:
    for line in f:
        fields = line.split()
        if not fields or fields[0].startswith('#'):
            continue
        node, up = int(fields[0]), int(fields[6])
        graph.add_node(node)
        parent[node] = up
        if up != -1:
            graph.add_edge(node, up)
root = next(n for n, p in parent.items() if p == -1)
tips = sum(1 for n in graph if n != root and graph.degree(n) == 1)
branches = sum(1 for n in graph if graph.degree(n) > 2)
orders = {}
histogram = {}
for u, v in nx.bfs_edges(graph, root):
    order = 1 if u == root else orders[u] + (1 if graph.degree(u) > 2 else 0)
    orders[v] = order
    histogram[order] = histogram.get(order, 0) + 1
print("tips", tips)
print("branch_points", branches)
print("orders", " ".join("%d:%d" % (k, histogram[k]) for k in sorted(histogram)))

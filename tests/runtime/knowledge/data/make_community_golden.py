#!/usr/bin/env python3
"""Writes community_golden.json beside this script: a planted-partition graph and the community
hierarchy that a plain, map-based Louvain detector gives for it.

The detector below keeps every working structure as a map keyed by node name and forms every
floating-point sum one addition at a time in the documented order, so the committed hierarchy
pins the rounding of the dense C++ detector, not just its grouping. The tests read the JSON file;
they never run this script. Run it by hand (python3 make_community_golden.py) only when the
graph is to change.
"""
import json
import os
import random


def one_level(adj):
    nodes = sorted(adj)
    two_m = 0.0
    for n in nodes:
        for w in adj[n].values():
            two_m += w
    if two_m == 0:
        return {n: i for i, n in enumerate(nodes)}
    k = {}
    for n in nodes:
        total = 0.0
        for w in adj[n].values():
            total += w
        k[n] = total
    com = {n: n for n in nodes}
    sigma_tot = {n: k[n] for n in nodes}
    moved = True
    while moved:
        moved = False
        for n in nodes:
            n_com = com[n]
            k_i = k[n]
            links = {}
            for nb, w in adj[n].items():
                if nb != n:
                    c = com[nb]
                    links[c] = links.get(c, 0.0) + w
            sigma_tot[n_com] -= k_i
            best_com = n_com
            best_gain = links.get(n_com, 0.0) - sigma_tot[n_com] * k_i / two_m
            for c in sorted(links):
                gain = links[c] - sigma_tot[c] * k_i / two_m
                if gain > best_gain:
                    best_gain = gain
                    best_com = c
            sigma_tot[best_com] += k_i
            if best_com != n_com:
                com[n] = best_com
                moved = True
    numbers = {}
    for n in nodes:
        if com[n] not in numbers:
            numbers[com[n]] = len(numbers)
    return {n: numbers[com[n]] for n in nodes}


def detect(edges, nodes, max_level=3):
    adj = {}
    node_set = set(nodes)
    for s, t, w in edges:
        node_set.add(s)
        node_set.add(t)
        if s == t:
            continue
        row = adj.setdefault(s, {})
        row[t] = row.get(t, 0.0) + w
        row = adj.setdefault(t, {})
        row[s] = row.get(s, 0.0) + w
    node_list = sorted(node_set)
    levels, parents = [], {}
    if not node_list:
        return levels, parents
    cur_adj = {n: dict(adj.get(n, {})) for n in node_list}
    orig_to_super = {o: o for o in node_list}
    level_idx = 0
    while level_idx < max_level:
        partition = one_level(cur_adj)
        level_map = {o: "L%d_C%d" % (level_idx, partition[orig_to_super[o]]) for o in node_list}
        levels.append(level_map)
        if level_idx > 0:
            for o in node_list:
                parents[levels[-2][o]] = level_map[o]
        count = len(set(partition.values()))
        if count == len(cur_adj):
            break
        # Every super-node has its entry first, in community-number order; rows then fill in
        # the order of the level graph's nodes and of their entries.
        new_adj = {"c%d" % i: {} for i in range(count)}
        for n, nbrs in cur_adj.items():
            row = new_adj["c%d" % partition[n]]
            for nb, w in nbrs.items():
                key = "c%d" % partition[nb]
                row[key] = row.get(key, 0.0) + w
        cur_adj = new_adj
        orig_to_super = {o: "c%d" % partition[orig_to_super[o]] for o in node_list}
        level_idx += 1
    return levels, parents


def planted_graph(seed):
    rng = random.Random(seed)
    groups = 24
    names = ["e%d" % i for i in range(480)] + ["É%d" % i for i in range(20)]
    rng.shuffle(names)
    group_of = {name: i % groups for i, name in enumerate(names)}
    members = [[n for n in names if group_of[n] == g] for g in range(groups)]
    edges = []
    while len(edges) < 2000:
        roll = rng.random()
        if roll < 0.8:
            s, t = rng.sample(members[rng.randrange(groups)], 2)
        elif roll < 0.98:
            s, t = rng.choice(names), rng.choice(names)
        else:
            s = t = rng.choice(names)  # self-loops count nowhere
        weight = round(rng.uniform(0.05, 3.0), 3)
        edges.append([s, t, weight])
        if roll < 0.05:
            edges.append([t, s, round(rng.uniform(0.05, 1.0), 3)])  # the other direction
    nodes = ["lone-%d" % i for i in range(5)] + rng.sample(names, 10)
    return edges, nodes


def main():
    edges, nodes = planted_graph(7)
    levels, parents = detect([tuple(e) for e in edges], nodes, max_level=4)
    golden = {"edges": edges, "nodes": nodes, "max_level": 4, "levels": levels,
              "parents": parents}
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "community_golden.json")
    with open(out, "w", encoding="utf-8") as f:
        json.dump(golden, f, separators=(",", ":"))
        f.write("\n")
    sizes = [len(set(level.values())) for level in levels]
    print("levels:", len(levels), "communities per level:", sizes, "edges:", len(edges))


if __name__ == "__main__":
    main()

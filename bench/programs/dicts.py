# Dict insert, lookup, update and iteration with str and int keys.
def run(n):
    d = {}
    for i in range(n):
        d[i % 5003] = d.get(i % 5003, 0) + i
    names = {}
    for i in range(n // 4):
        key = "k" + str(i % 997)
        names[key] = names.get(key, 0) + 1
    total = 0
    for k in d:
        total = (total + d[k] * k) % 1000003
    for k, v in names.items():
        total += v
    return total


print(run(9000000))

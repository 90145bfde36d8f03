# String building, slicing, searching and joining, in chunks that fit the board's RAM.
def one_round(base, n):
    words = []
    for i in range(base, base + n):
        s = "item" + str(i)
        if s.endswith("7"):
            s = s.upper()
        words.append(s[1:])
    text = ",".join(words)
    count = text.count("TEM")
    parts = text.split(",")
    return count + len(parts) + len(text)


def run(rounds):
    total = 0
    for r in range(rounds):
        total += one_round(r * 1000, 1000)
    return total


print(run(5000))

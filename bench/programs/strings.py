# String building, slicing, searching and joining.
def run(n):
    words = []
    for i in range(n):
        s = "item" + str(i)
        if s.endswith("7"):
            s = s.upper()
        words.append(s[1:])
    text = ",".join(words)
    count = text.count("TEM")
    parts = text.split(",")
    return count + len(parts) + len(text)


print(run(4500000))

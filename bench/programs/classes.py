# Inheritance, super() calls and special methods through operators.
class Vec:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def __add__(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def __eq__(self, other):
        return self.x == other.x and self.y == other.y


class Tagged(Vec):
    def __init__(self, x, y, tag):
        super().__init__(x, y)
        self.tag = tag

    def norm1(self):
        return abs(self.x) + abs(self.y)


def run(n):
    acc = Vec(0, 0)
    total = 0
    for i in range(n):
        t = Tagged(i & 15, -(i & 7), i)
        acc = acc + t
        if t == acc:
            total += 1
        total = (total + t.norm1()) & 0xFFFFFF
    return total + acc.x - acc.y


print(run(1500000))

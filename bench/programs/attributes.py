# Attribute reads and writes, method calls on instances.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def move(self, dx, dy):
        self.x += dx
        self.y += dy
        return self


def run(n):
    p = Point(0, 0)
    for i in range(n):
        p.move(1, -1)
        if p.x > 1000:
            p.x = p.y = 0
    return p.x * 7 + p.y


print(run(18000000))

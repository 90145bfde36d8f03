class Base:
    count = 0
    def __init__(self, v):
        self.v = v
    def get(self):
        return self.v

@decorate
class Child(Base, metaclass=Meta):
    def get(self):
        return super().get() + 1
    @staticmethod
    def make(*a, **k):
        return Child(*a, **k)

import settings


def greet(name):
    # TODO: read the greeting from the settings
    return "hello " + name


def main():
    print(greet(settings.USER))  # FIXME: USER may be unset

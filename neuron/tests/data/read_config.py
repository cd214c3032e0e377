# Reads a settings file with configparser and prints every group and key as
# "[group]" and "key=value" lines, in file order (comments are skipped).
import configparser
import sys

parser = configparser.ConfigParser(interpolation=None, comment_prefixes=("#",), delimiters=("=",),
                                   strict=True, empty_lines_in_values=False)
parser.optionxform = str  # keys keep their case
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
for section in parser.sections():
    print("[%s]" % section)
    for key, value in parser.items(section):
        print("%s=%s" % (key, value))

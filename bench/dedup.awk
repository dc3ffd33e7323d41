# The job zelm does, as an awk program: of every line that occurs more than
# once among all the files, only the last occurrence survives (the last file
# that holds it, the last place in it). One result file per input, under the
# input's name, in OUT; OUT/zelm_del.dat gets every deleted line, in file
# order (zelm sorts its copy).
#
#   LC_ALL=C mawk -v out=OUT [-v nocase=1 [-v utf8=1]] -f dedup.awk FILE...
#
# Lines end with CR LF, and every line written does. nocase=1 compares lines
# without regard to case, as zelm's /i: ASCII letters, and with utf8=1 also
# the UTF-8 letters of the benchmark's workloads (e acute, u umlaut, zhe,
# sigma; not the whole of Unicode). Of the spellings of one line, the one
# that sorts last byte for byte survives, in its last occurrence.
# The files are read twice: once to find each line's survivor, once to
# write. Lone CRs and Ctrl-Z, which zelm also treats as line and file ends,
# are taken as data here.

function key(line) {
  if (!nocase) return line
  line = toupper(line)
  if (utf8 && line ~ /[\200-\377]/) {
    # Folded the way Unicode folds: towards the small letter.
    gsub("\303\211", "\303\251", line)
    gsub("\303\234", "\303\274", line)
    gsub("\320\226", "\320\266", line)
    gsub("\316\243", "\317\203", line)
  }
  return line
}

function base_name(path) {
  sub(/.*\//, "", path)
  return path
}

BEGIN {
  RS = "\r\n"
  if (out == "") {
    print "dedup.awk: needs -v out=DIRECTORY" > "/dev/stderr"
    exit 2
  }
  deleted = out "/zelm_del.dat"
}

# The survivor of each key: its number among all lines read, and under
# nocase its spelling.
!nocase { survivor[$0] = NR; next }
{
  k = key($0)
  line = $0 ""  # compared as text even where it looks like a number
  if (!(k in spelling) || line >= spelling[k]) {
    spelling[k] = line
    survivor[k] = NR
  }
}

END {
  if (out == "") exit 2
  printf "" > deleted
  number = 0
  for (i = 1; i < ARGC; i++) {
    if (ARGV[i] == "" || ARGV[i] ~ /^[A-Za-z_][A-Za-z0-9_]*=/) continue
    result = out "/" base_name(ARGV[i])
    printf "" > result
    while ((getline line < ARGV[i]) > 0) {
      if (survivor[key(line)] == ++number) {
        printf "%s\r\n", line > result
      } else {
        printf "%s\r\n", line > deleted
      }
    }
    close(ARGV[i])
    close(result)
  }
}

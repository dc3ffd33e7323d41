# Writes one benchmark workload of CRLF text files, the same bytes for the
# same parameters on any awk: the random numbers come from the Park-Miller
# generator below, not from the awk's own rand().
#
#   mawk -v dir=DIR -v seed=N -v files=F -v lines=L -v minlen=A -v maxlen=B \
#        [-v long=1] [-v variants=1] -f make_workload.awk
#   mawk -v dir=DIR -v seed=N -v files=F -v lines=L -v words=1 -f make_workload.awk
#
# Writes DIR/f01.txt ... with L lines in all, L/F in each file, each line A to
# B bytes long. About a third of the lines repeat an earlier line, mostly one
# of another file. Short lines are words (ASCII and a few UTF-8 ones) padded
# with digits; long=1 takes long lines as slices of a pool of ASCII words.
# variants=1 gives each repeated line a case variant: ASCII letters and the
# UTF-8 letters e acute, u umlaut, zhe and sigma, upper or lower.
# words=1 makes lines of one or two generated words (about 14 bytes on
# average, minlen and maxlen unused), each line made again from its own
# number when it repeats, so that millions of lines take no memory here.
#
# Non-ASCII letters are picked so that none of their bytes is one that the
# code-page-437 folding changes or produces (0x80-0x82, 0x84, 0x86, 0x87,
# 0x8E-0x92, 0x94, 0x99, 0x9A, 0xA4, 0xA5): a zelm that folds only by code
# page 437 and one that folds UTF-8 letters then differ only in the letters
# of the case table, never by a misread byte. Letters outside the table only
# appear in lower case, which Unicode folding leaves as they are.

function next_random() {
  state = (16807 * state) % 2147483647
  return state
}

# An integer from 0 to n - 1.
function pick(n) {
  return int(next_random() / 2147483647 * n)
}

function short_line(    target, text, word) {
  target = minlen + pick(maxlen - minlen + 1)
  text = ""
  while (1) {
    word = pick(5) == 0 ? pick(100000) "" : vocabulary[1 + pick(vocabulary_size)]
    if (length(text) + (text != "") + length(word) > target) break
    text = text (text != "" ? " " : "") word
  }
  while (length(text) < target) text = text pick(10)
  return text
}

function raise(text) {
  text = toupper(text)
  gsub("\303\251", "\303\211", text)
  gsub("\303\274", "\303\234", text)
  gsub("\320\266", "\320\226", text)
  gsub("\317\203", "\316\243", text)
  return text
}

function lower(text) {
  text = tolower(text)
  gsub("\303\211", "\303\251", text)
  gsub("\303\234", "\303\274", text)
  gsub("\320\226", "\320\266", text)
  gsub("\316\243", "\317\203", text)
  return text
}

function case_variant(text,    how, out, i, c) {
  how = pick(4)
  if (how == 0) return text
  if (how == 1) return raise(text)
  if (how == 2) return lower(text)
  out = ""
  for (i = 1; i <= length(text); i++) {
    c = substr(text, i, 1)
    if (c ~ /[A-Za-z]/ && pick(2) == 0) c = c ~ /[a-z]/ ? toupper(c) : tolower(c)
    out = out c
  }
  return pick(2) == 0 ? raise(out) : lower(out)
}

# About 1 MiB of ASCII words, built from 1 KiB pieces (one long string
# grown a word at a time would be copied over and over).
function make_pool(    piece, block, i, j) {
  pool = ""
  for (i = 0; i < 32; i++) {
    block = ""
    for (j = 0; j < 32; j++) {
      piece = ""
      while (length(piece) < 1024) piece = piece ascii_words[1 + pick(ascii_words_size)] " "
      block = block piece
    }
    pool = pool block
  }
  pool_size = length(pool)
}

# Generated words: three to six syllables, the choice made from the line's
# own number j, not from the stream of the other lines.
function word_line(j,    saved, text, words, w, syllables, k) {
  saved = state
  state = (seed * 7919 + j * 104729) % 2147483646 + 1
  next_random()
  next_random()
  words = 1 + pick(2)
  text = ""
  for (w = 0; w < words; w++) {
    syllables = 3 + pick(4)
    if (w > 0) text = text " "
    for (k = 0; k < syllables; k++) text = text syllable[1 + pick(syllable_count)]
  }
  state = saved
  return text
}

BEGIN {
  if (words) {
    minlen = 1
    maxlen = 1
    syllable_count = split("ba be bi bo bu da de di do du ka ke ki ko ku la le li lo lu " \
                           "ma me mi mo mu na ne ni no nu pa pe pi po pu ra re ri ro ru " \
                           "sa se si so su ta te ti to tu va ve vi vo vu za ze zi zo zu " \
                           "an en in on un ar er ir or ur", syllable, " ")
  }
  if (dir == "" || files < 1 || lines < files || minlen < 1 || maxlen < minlen) {
    print "make_workload.awk: needs dir, files, lines, minlen, maxlen" > "/dev/stderr"
    exit 2
  }
  state = seed % 2147483646 + 1
  for (i = 0; i < 10; i++) next_random()

  ascii_words_size = split("the master file holds every line of all inputs sorted by text and " \
                           "number duplicate lines go away quickly Zelm report list entry name " \
                           "value total date order city price item code North west Street " \
                           "account balance invoice paid open closed", ascii_words, " ")
  # e acute, u umlaut, zhe, sigma in both cases; other letters lower case only.
  utf8_size = split("caf\303\251 \303\251t\303\251 \303\234ber m\303\274de Z\303\274rich " \
                    "r\303\251sum\303\251 d\303\251j\303\240 \320\266\321\203\320\272 " \
                    "\320\275\320\276\320\266 \320\266\320\270\320\267\320\275\321\214 " \
                    "\317\203\316\256\316\274\316\261 \316\274\316\255\317\203\316\261 " \
                    "\316\243\316\267\316\274\316\261\316\257\316\261", utf8_words, " ")
  vocabulary_size = 0
  for (i = 1; i <= ascii_words_size; i++) vocabulary[++vocabulary_size] = ascii_words[i]
  for (i = 1; i <= utf8_size; i++) vocabulary[++vocabulary_size] = utf8_words[i]

  if (long) make_pool()

  per_file = int(lines / files)
  unique = 0
  for (f = 1; f <= files; f++) {
    name = sprintf("%s/f%02d.txt", dir, f)
    count = f < files ? per_file : lines - per_file * (files - 1)
    for (n = 0; n < count; n++) {
      if (unique > 0 && pick(3) == 0) {
        j = 1 + pick(unique)
        line = words ? word_line(j) : long ? substr(pool, start[j], size[j]) : text[j]
        if (variants) line = case_variant(line)
      } else {
        unique++
        if (words) {
          line = word_line(unique)
        } else if (long) {
          size[unique] = minlen + pick(maxlen - minlen + 1)
          start[unique] = 1 + pick(pool_size - size[unique] + 1)
          line = substr(pool, start[unique], size[unique])
        } else {
          line = text[unique] = short_line()
        }
      }
      printf "%s\r\n", line > name
    }
    close(name)
  }
}

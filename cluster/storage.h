// The storage directory as the ranks share it. Rank 0 prepares it: it
// removes what a stopped run left there and makes the working files every
// result and zelm_del.dat are written into, private and under names of
// their own (the sort program's temporary shape, which the next run of
// either program removes), so that no result appears under its name before
// every rank has finished writing it. Every rank writes into those files
// through the same directory, and rank 0 then puts them in place, zelm_del.dat
// last: a zelm#dir that holds zelm_del.dat holds a complete run.
#pragma once

#include <cstddef>
#include <string>

#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "platform/file.h"
#include "text/line_writer.h"

namespace cluster {

// The working file of the result of input number index, and of zelm_del.dat.
std::string ResultWorkingName(std::size_t index);
std::string DeletedWorkingName();

// Rank 0, in the locked storage directory: clears away the working files a
// stopped run left and its zelm_del.dat, and makes this run's working
// files, recording their identities in inputs. A name that no file can take
// (a directory of a result's name) ends the run as zelm's failed create
// would, before anything is written.
void PrepareWorkingFiles(Inputs& inputs);

// Every rank but rank 0: goes into the storage directory rank 0 locked, by
// its name, and checks that it is that one (every rank must share its file
// system), with the working files rank 0 made.
void EnterStorage(const Job& job, const Inputs& inputs, Failure& failure);

// Opens a working file for writing, checked to be the one rank 0 made.
bool OpenWorkingFile(const std::string& name, const platform::FileId& made, platform::Fd& fd,
                     Failure& failure);

// Writes out what writer holds of the working file name and closes it.
void FinishWorkingFile(text::LineWriter& writer, platform::Fd& fd, const std::string& name,
                       Failure& failure);

// Rank 0, once every rank has written its part: gives each result its
// permission bits and its name, and zelm_del.dat last.
void PutResultsInPlace(const Inputs& inputs, Failure& failure);

}  // namespace cluster

// The worker processes in which PROJ reads the texts of a run.
#pragma once

#include "proj_answers.h"

#include <cstddef>
#include <vector>

/// Makes room for count workers; each starts when first sent a question.
void start_workers(unsigned count);

/// Answers every job, as many at a time as there are workers. A job whose
/// worker ends is left unanswered; its worker is started again for the next.
void run_jobs(std::vector<job> &jobs);

/// Returns how many questions were sent to PROJ.
size_t jobs_sent();

/// Ends the workers and closes the run's PROJ context.
void stop_workers();

// The worker processes in which PROJ reads the texts of a run.
#pragma once

#include "proj_answers.h"

#include <cstddef>
#include <sys/types.h>
#include <vector>

/// The workers of a run, each with its socket; PROJ is read through the
/// run's context where no process can be started.
class worker_pool {
  public:
    explicit worker_pool(proj_context &proj) : proj_(proj) {}
    ~worker_pool() { stop(); }
    worker_pool(const worker_pool &) = delete;
    worker_pool &operator=(const worker_pool &) = delete;

    /// Makes room for count workers; each starts when first sent a question.
    void start(unsigned count);

    /// Answers every job, as many at a time as there are workers. A job
    /// whose worker ends is left unanswered; its worker is started again for
    /// the next.
    void run_jobs(std::vector<job> &jobs);

    /// Returns how many questions were sent to PROJ.
    size_t jobs_sent() const { return questions_; }

    /// Ends the workers.
    void stop();

  private:
    struct worker {
        pid_t pid = -1;
        int fd = -1;       // the run's end of the worker's socket
        job *on = nullptr; // the question it is answering
    };
    void stop(worker &w);
    bool start(worker &w);

    proj_context &proj_;
    std::vector<worker> workers_;
    size_t questions_ = 0; // jobs sent to PROJ
};

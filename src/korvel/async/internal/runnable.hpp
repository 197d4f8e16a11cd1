// What an event loop's ready queue holds besides plain callbacks: tasks to resume.
#pragma once

namespace korvel::async::internal {

// Something the loop runs once per time it is scheduled. The scheduler does not own it.
class Runnable {
 public:
  virtual void run() = 0;

 protected:
  ~Runnable() = default;
};

}  // namespace korvel::async::internal

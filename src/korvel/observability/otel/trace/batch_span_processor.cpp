#include "korvel/observability/otel/trace/batch_span_processor.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "korvel/host/errors.hpp"
#include "korvel/logging/named_logger.hpp"

namespace korvel::observability::otel {

// Shared with the worker, which keeps it alive when a hung exporter outlasts the processor.
struct BatchSpanProcessor::State {
  std::shared_ptr<SpanExporter> exporter;
  BatchSpanProcessorOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished_cv;
  std::deque<SpanData> queue;
  std::size_t dropped = 0;
  bool warned_full = false;
  bool stopping = false;
  bool finished = false;
  std::thread worker;

  void send(std::vector<SpanData>& batch) {
    if (batch.empty()) return;
    try {
      exporter->export_(batch);
    } catch (const std::exception& error) {
      logging::get_named_logger("korvel.observability.otel")
          ->warning(std::string("span export failed: ") + error.what());
    }
    batch.clear();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    std::vector<SpanData> batch;
    for (;;) {
      wake.wait_for(lock, std::chrono::duration<double, std::milli>(options.schedule_delay_ms),
                    [this] { return stopping || queue.size() >= options.max_export_batch_size; });
      bool last = stopping;
      while (!queue.empty()) {
        while (!queue.empty() && batch.size() < options.max_export_batch_size) {
          batch.push_back(std::move(queue.front()));
          queue.pop_front();
        }
        lock.unlock();
        send(batch);
        lock.lock();
        if (!last && queue.size() < options.max_export_batch_size) break;
      }
      if (last) break;
    }
    lock.unlock();
    exporter->shutdown();
    lock.lock();
    finished = true;
    finished_cv.notify_all();
  }
};

BatchSpanProcessor::BatchSpanProcessor(std::shared_ptr<SpanExporter> exporter,
                                       BatchSpanProcessorOptions options) {
  if (!exporter) throw ValueError("span exporter must not be null");
  if (options.max_queue_size == 0 || options.max_export_batch_size == 0) {
    throw ValueError("queue and batch sizes must be at least 1");
  }
  state_ = std::make_shared<State>();
  state_->exporter = std::move(exporter);
  state_->options = options;
  state_->worker = std::thread([state = state_] { state->run(); });
}

BatchSpanProcessor::~BatchSpanProcessor() { shutdown(); }

void BatchSpanProcessor::on_end(SpanData span) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return;
    if (state_->queue.size() >= state_->options.max_queue_size) {
      ++state_->dropped;
      if (state_->warned_full) return;
      state_->warned_full = true;
    } else {
      state_->queue.push_back(std::move(span));
      if (state_->queue.size() < state_->options.max_export_batch_size) return;
      state_->wake.notify_one();
      return;
    }
  }
  logging::get_named_logger("korvel.observability.otel")
      ->warning("span queue is full (" + std::to_string(state_->options.max_queue_size) +
                " spans): spans are dropped until it drains");
}

void BatchSpanProcessor::shutdown() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (state_->stopping) return;
  state_->stopping = true;
  state_->wake.notify_one();
  bool done = state_->finished_cv.wait_for(
      lock, std::chrono::duration<double, std::milli>(state_->options.export_timeout_ms),
      [this] { return state_->finished; });
  lock.unlock();
  // A worker stuck in its exporter past the time-out is left to finish on its own; it holds
  // the state it needs.
  if (done) {
    state_->worker.join();
  } else {
    state_->worker.detach();
  }
}

std::size_t BatchSpanProcessor::dropped_spans() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->dropped;
}

}  // namespace korvel::observability::otel

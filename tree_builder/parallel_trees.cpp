// Trees of one run computed by several workers and written in tree order.
//
// A tree depends only on the generator state at its start and on the input:
// every node it uses is linked and computed afresh, so a worker with node
// slots and inner vectors of its own builds exactly the tree that the serial
// run builds, once its generator has been advanced past the draws of the
// trees before it. Each tree makes the same number of draws (all taxa, or
// those a starting tree lacks), so that state is known in advance.
//
// The thread that writes the run's files takes the finished trees in order
// from a window of a few places per worker; a worker claims a tree only when
// the tree has a place there, so the memory held does not grow with the
// number of trees. A worker that meets a stop of the run (RunStopped, or
// memory running out) leaves it in the tree's place, and the writing thread
// raises it again when it comes to that tree: the run ends where and how it
// ends with one worker.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fastDNAparsimony.h"
#include "run_files.h"
#include "tolvik.h"
#include "usage.h"
#include "vector_kernels.h"

uint64_t drawsPerTree(const Tree *tree, const RunOptions *options) {
  return (uint64_t)(options->haveStartingTree ? tree->mxtips - tree->placedTips : tree->mxtips);
}

constexpr size_t placesPerWorker = 4;

struct FinishedTree {
  std::string text;
  uint32_t length = 0;
  double seconds = 0;
  bool ready = false;
  std::exception_ptr stop;  // what stopped the worker at this tree
};

struct Workforce;

struct Worker {
  Workforce *work;
  Tree tree;
};

struct Workforce {
  // The run's tree: its input is every worker's, and with -t its slots hold
  // the starting tree as read.
  const Tree *shared;
  const RunOptions *options;
  uint64_t drawsPerTree;
  int32_t startingTips = 0;
  std::vector<Worker> workers;
  std::vector<FinishedTree> window;  // tree i waits in place i % size until it is written
  int32_t nextTree = 0;              // the next tree to be claimed
  int32_t nextToWrite = 0;
  bool stopping = false;  // the run has stopped: no more trees are claimed
  std::mutex lock;
  std::condition_variable finished, placeFreed;
};

// The run's workforce. When the run stops, it is kept with all it holds
// until the process ends: workers may still be in the middle of a tree.
// Nothing reads it: it keeps that workforce reachable for the leak check.
static Workforce *workforce;

uint64_t workerBytes(int32_t mxtips, int32_t siteCount) {
  const uint64_t n = (uint64_t)mxtips;
  const uint32_t width = packedWidthFor((uint64_t)siteCount);
  return (n - 1) * nodeVectorWords(width) * sizeof(uint32_t) +  // inner vectors
         2 * n * sizeof(uint32_t) +                             // subtree scores
         (4 * n - 3) * sizeof(Node) + 2 * n * sizeof(Node *) +  // node slots
         2 * (n + 1) * sizeof(int32_t) +                        // taxon order, starting-tree marks
         2 * n * sizeof(Node *) +                               // walk stacks
         (uint64_t)newickBufferBytes(mxtips);
}

// A worker's tree: the run's input as it is, and memory of its own, freed
// with the worker.
static void makeWorkerTree(Tree *worker, const Tree *run) {
  shareRunInput(worker, run);
  makeNodeSlots(worker);
  makeSearchVectors(worker);
  worker->walkStack = makeSlotStack(worker->mxtips);
  const char *failure = "ERROR: Unable to allocate memory for a tree worker\n";
  const size_t entries = (size_t)worker->mxtips + 1;
  worker->newickBuffer.reset((char *)allocateOrStop((size_t)worker->newickBufferSize, failure));
  worker->taxonOrder.reset((int32_t *)allocateOrStop(entries * sizeof(int32_t), failure));
  worker->tipPlaced.reset((int32_t *)allocateOrStop(entries * sizeof(int32_t), failure));
  if (run->tipPlaced) memcpy(worker->tipPlaced.get(), run->tipPlaced.get(), entries * sizeof(int32_t));
}

// The worker's slot that stands where slot s stands in the shared tree: in
// the ring of the same node number, as many ring steps from its nodep entry.
static Node *matchingSlot(Tree *worker, const Tree *shared, const Node *s) {
  if (!s) return nullptr;
  Node *match = worker->nodep[s->nodeId];
  for (const Node *at = shared->nodep[s->nodeId]; at != s; at = at->ringLink) match = match->ringLink;
  return match;
}

// Links the worker's slots as reading the starting tree into them would:
// every ring numbered after its nodep entry, and every link, the placed tips
// and the start taken from the shared tree, whose slots hold the tree as it
// was read.
void copyStartingTree(Tree *worker, const Tree *shared) {
  for (int32_t i = 1; i <= 2 * shared->mxtips - 1; i++) {
    const Node *from = shared->nodep[i];
    Node *to = worker->nodep[i];
    do {
      to->nodeId = i;
      to->back = matchingSlot(worker, shared, from->back);
      from = from->ringLink;
      to = to->ringLink;
    } while (from != shared->nodep[i]);
  }
  worker->placedTips = shared->placedTips;
  worker->nextInnerNode = shared->nextInnerNode;
  worker->start = matchingSlot(worker, shared, shared->start);
}

void keepStartingTree(Tree *kept, const Tree *tree) {
  shareRunInput(kept, tree);
  makeNodeSlots(kept);
  copyStartingTree(kept, tree);
}

// The next tree to build, once it has a place in the window; false when
// there is none left or the run has stopped.
static bool claimTree(Workforce *work, int32_t *index) {
  std::unique_lock<std::mutex> hold(work->lock);
  const int32_t places = (int32_t)work->window.size();
  work->placeFreed.wait(hold, [work, places] { return work->stopping || work->nextTree - work->nextToWrite < places; });
  if (work->stopping || work->nextTree > work->options->lastTree) return false;
  *index = work->nextTree++;
  return true;
}

// Tree `index`, built from the generator state that the trees before it
// leave. Its place is this worker's alone until it is marked ready.
static void buildTree(Workforce *work, Tree *tree, int32_t index, FinishedTree *result) {
  RunOptions options = *work->options;
  if (index > 0) options.parsimonySeed = seedAfterDraws(options.parsimonySeed, work->drawsPerTree * (uint64_t)index);
  double startTime = gettime();
  if (options.haveStartingTree) copyStartingTree(tree, work->shared);
  completeTree(tree, &options);
  char *text = tree->newickBuffer.get();
  const char *end = Tree2StringREC(text, tree, tree->start->back);
  result->text.assign(text, (size_t)(end - text));
  result->length = tree->bestScore;
  result->seconds = gettime() - startTime;
}

static void runWorker(Worker *worker) {
  Workforce *work = worker->work;
  int32_t index;
  while (claimTree(work, &index)) {
    FinishedTree *result = &work->window[(size_t)index % work->window.size()];
    std::exception_ptr stop;
    try {
      buildTree(work, &worker->tree, index, result);
    } catch (...) {
      stop = std::current_exception();
    }
    std::lock_guard<std::mutex> hold(work->lock);
    result->stop = stop;
    result->ready = true;
    work->finished.notify_all();
    if (stop) break;
  }
}

// Starts as many workers as the system lets it; they take no stop signal,
// which is left to the thread that writes the files.
static std::vector<std::thread> startWorkers(Workforce *work) {
  std::vector<std::thread> threads;
  threads.reserve(work->workers.size());
  holdStopSignals(true);
  for (Worker &worker : work->workers) {
    try {
      threads.emplace_back(runWorker, &worker);
    } catch (const std::system_error &) {
      break;
    }
  }
  holdStopSignals(false);
  return threads;
}

static void writeTreesInOrder(Workforce *work, Tree *tree) {
  for (int32_t i = work->options->firstTree; i <= work->options->lastTree; i++) {
    FinishedTree *result = &work->window[(size_t)i % work->window.size()];
    {
      std::unique_lock<std::mutex> hold(work->lock);
      work->finished.wait(hold, [result] { return result->ready; });
    }
    if (result->stop) std::rethrow_exception(result->stop);
    double startTime = gettime() - result->seconds;
    if (work->options->haveStartingTree)
      printBothOpen("Read Starting tree with %d tips, total %d\n", work->startingTips, tree->mxtips);
    memcpy(tree->newickBuffer.get(), result->text.data(), result->text.size());
    tree->bestScore = result->length;
    reportTree(i, tree, result->text.size(), startTime);

    std::lock_guard<std::mutex> hold(work->lock);
    result->ready = false;
    work->nextToWrite++;
    work->placeFreed.notify_all();
  }
}

// The run stops with workers perhaps in the middle of a tree: they claim no
// more and end with the process.
static void stopWorkers(Workforce *work, std::vector<std::thread> *threads) {
  {
    std::lock_guard<std::mutex> hold(work->lock);
    work->stopping = true;
  }
  work->placeFreed.notify_all();
  for (std::thread &thread : *threads) thread.detach();
}

void computeTreesInParallel(Tree *tree, RunOptions *options) {
  Workforce *work = workforce = new Workforce;
  work->shared = tree;
  work->options = options;
  work->nextTree = work->nextToWrite = options->firstTree;
  if (options->haveStartingTree) {
    // Read once here, so that a faulty file stops the run as it would at
    // the first tree; every worker copies it from here for each tree.
    readStartingTree(tree);
    work->startingTips = tree->placedTips;
    explainSameTrees(tree, options);
  }
  work->drawsPerTree = drawsPerTree(tree, options);

  // Fewer workers than asked for change nothing but the time, so the run
  // goes on with as many as the system lets it start.
  const int32_t treesHere = options->lastTree - options->firstTree + 1;
  size_t workerCount = (size_t)(options->threadCount < treesHere ? options->threadCount : treesHere);
  work->window.resize(workerCount * placesPerWorker);
  work->workers.resize(workerCount);
  for (Worker &worker : work->workers) {
    worker.work = work;
    makeWorkerTree(&worker.tree, tree);
  }
  std::vector<std::thread> threads = startWorkers(work);
  if (threads.empty()) {
    printf("ERROR: could not start a tree worker: the system refuses new threads\n");
    stopRun(statusFailed);
  }

  try {
    writeTreesInOrder(work, tree);
  } catch (...) {
    stopWorkers(work, &threads);
    throw;
  }
  for (std::thread &thread : threads) thread.join();
  delete work;
  workforce = nullptr;
}

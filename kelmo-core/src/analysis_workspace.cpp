/*
 * Creates the empty buffer store and destroys it where its type is complete.
 */
#include "kelmo/core/analysis_workspace.hpp"

#include "analysis_workspace.hpp"

namespace kelmo {

AnalysisWorkspace::AnalysisWorkspace() : buffers_(std::make_unique<analysis_detail::Workspace>()) {}
AnalysisWorkspace::~AnalysisWorkspace() = default;

}  // namespace kelmo

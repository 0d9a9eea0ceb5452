# The papers browser with its paper card and attempt rows, the placement check, the scratch pad
# and the question chooser; their rules in papers_logic.cpp.
if(NOT TARGET plumo_ui OR NOT TARGET desk_content)
  return()
endif()
plumo_app_module(desk_exam_papers SOURCES ${CMAKE_CURRENT_LIST_DIR}/papers_logic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/papers_overlay.cpp ${CMAKE_CURRENT_LIST_DIR}/diagnostic_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scratch_pad.cpp ${CMAKE_CURRENT_LIST_DIR}/question_chooser.cpp
  LIBS desk_format desk_content desk_tokens velmara_state plumo_canvas_view plumo_canvas plumo_ui)

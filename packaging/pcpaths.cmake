# The folders the pkg-config file names. Relocatable (found from the file's
# own place, ${pcfiledir}), so that an installed tree is right for any
# prefix given at install time and may be moved; or plain absolute paths,
# which pkg-config recognises as the system's own and leaves out, as the
# packages for /usr have them.
# tav_pc_paths(RELOCATABLE PREFIX LIBDIR INCLUDEDIR) sets TAV_PC_PREFIX,
# TAV_PC_LIBDIR and TAV_PC_INCLUDEDIR in the caller's scope.
function(tav_pc_paths relocatable prefix libdir includedir)
  if(relocatable AND NOT IS_ABSOLUTE ${libdir})
    file(RELATIVE_PATH up /prefix/${libdir}/pkgconfig /prefix)
    string(REGEX REPLACE "/$" "" up ${up})
    set(pc_prefix "\${pcfiledir}/${up}")
  else()
    set(pc_prefix ${prefix})
  endif()
  set(TAV_PC_PREFIX ${pc_prefix} PARENT_SCOPE)
  foreach(dir libdir includedir)
    if(IS_ABSOLUTE ${${dir}})
      set(path ${${dir}})
    elseif(relocatable)
      set(path "\${prefix}/${${dir}}")
    else()
      set(path ${prefix}/${${dir}})
    endif()
    string(TOUPPER ${dir} name)
    set(TAV_PC_${name} ${path} PARENT_SCOPE)
  endforeach()
endfunction()
